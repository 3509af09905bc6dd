#!/usr/bin/env python3
"""Checks the library graph against the sources' includes.

Every folder with a CMakeLists.txt under src/, tests/, bench/ and fuzz/ is
checked on its own (its files, not its subfolders'):
  - it links torvane_<x> exactly when one of its sources includes "x/...";
  - it links a known package exactly when one of its sources includes that
    package's headers (the table below);
  - a library in src/ links only folders added before it in src/CMakeLists.txt
    (bottom to top), so the graph has no cycle;
  - a folder in src/ with a CMakeLists.txt has sources and is added there;
  - only the screens hold the window toolkit: Tcl/Tk is included or linked
    only in src/ui and the tests and benchmarks of ui, and torvane_ui (which
    carries Tk) is linked only by those and by src/app;
  - the screens link no image library: src/ui neither links nor includes
    Magick++ or libwebp (pictures reach it decoded, as pixels from images);
  - the diagram in the comment of src/CMakeLists.txt ("#   <folder>: <the
    folders it links>") names exactly the folders each library links.
A test folder's own library counts as linked (torvane_tests links it).
Every package found in cmake/TorvaneDeps.cmake that the table knows must be
linked somewhere. Exits 1 with one line per fault.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_SUFFIXES = {".cpp", ".h", ".inc"}

# package name in TorvaneDeps.cmake -> (link token in a CMakeLists.txt, include pattern)
PACKAGES = {
    "PCRE2": (r"PkgConfig::PCRE2", r"pcre2\.h"),
    "ICU": (r"ICU::", r"unicode/"),
    "nlohmann_json": (r"nlohmann_json::", r"nlohmann/"),
    "CURL": (r"CURL::", r"curl/"),
    "SQLite3": (r"SQLite::SQLite3", r"sqlite3\.h"),
    "MAGICKPP": (r"PkgConfig::MAGICKPP", r"Magick\+\+"),
    "SODIUM": (r"PkgConfig::SODIUM", r"sodium\.h"),
    "ZLIB": (r"ZLIB::ZLIB", r"zlib\.h"),
    "WEBP": (r"PkgConfig::WEBP", r"webp/"),
    "JPEG": (r"JPEG::JPEG", r"jpeglib\.h"),
    "LIBSECRET": (r"PkgConfig::LIBSECRET", r"libsecret/"),
    "Boost": (r"Boost::", r"boost/"),
    "TCL": (r"\$\{TCL_LIBRARY\}", r"(tcl|tk)\.h"),
    "MODEST": (r"\bmodest_lib\b", r"(modest|myhtml|mycss|myencoding|mycore)/"),
}

# The folders that may include or link Tcl/Tk (a folder under tests/ or bench/
# whose path starts with one of these, after the top folder, counts as ui's).
TK_FOLDERS = ("src/ui", "tests/ui", "bench/ui")
# The folders that may link torvane_ui besides those.
UI_LINKERS = ("src/app",)
# The image libraries, and the folder that links none of them: the screens
# show pixels that images decoded.
IMAGE_PACKAGES = ("MAGICKPP", "WEBP")
NO_IMAGE_FOLDERS = ("src/ui",)


def in_folders(rel, folders):
    return any(rel == f or rel.startswith(f + "/") for f in folders)


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def layer_order():
    text = strip_cmake_comments((ROOT / "src" / "CMakeLists.txt").read_text())
    return re.findall(r"add_subdirectory\(\s*([A-Za-z_]+)\s*\)", text)


def diagram():
    """folder -> the set of folders the comment of src/CMakeLists.txt says it links."""
    text = (ROOT / "src" / "CMakeLists.txt").read_text()
    out = {}
    for name, deps in re.findall(r"^#\s+([a-z_]+):\s*(.*?)\s*$", text, re.M):
        out[name] = set() if deps == "nothing" else {d.strip() for d in deps.split(",")}
    return out


def units():
    for top in ("src", "tests", "bench", "fuzz"):
        base = ROOT / top
        if not base.is_dir():
            continue
        for cm in sorted(base.rglob("CMakeLists.txt")):
            if cm.parent != ROOT / "src" and cm.parent != ROOT / "tests":
                yield cm.parent


def main():
    order = layer_order()
    folders = set(order)
    faults = []

    for d in sorted((ROOT / "src").iterdir()):
        if (d / "CMakeLists.txt").is_file() and d.name not in folders:
            faults.append(f"src/{d.name}: has a CMakeLists.txt but src/CMakeLists.txt does not add it")

    deps_text = strip_cmake_comments((ROOT / "cmake" / "TorvaneDeps.cmake").read_text())
    found = set(re.findall(r"(?:find_package|pkg_check_modules)\(\s*(\w+)", deps_text))
    linked_anywhere = set()
    src_links = {}  # folder in src/ -> the folders its library links

    for unit in units():
        rel = unit.relative_to(ROOT).as_posix()
        parts = rel.split("/")
        sources = [p for p in unit.iterdir() if p.is_file() and p.suffix in SOURCE_SUFFIXES]
        cmake = strip_cmake_comments((unit / "CMakeLists.txt").read_text())
        own = parts[1] if parts[0] in ("src", "tests") and len(parts) == 2 else None
        if parts[0] == "src" and not any(p.suffix == ".cpp" for p in sources):
            faults.append(f"{rel}: no sources; a folder gets its library with its first module")

        included = {}  # folder -> first file that includes it
        headers = []  # (file, include text) of <...> includes
        for src in sorted(sources):
            for kind, path in INCLUDE.findall(src.read_text(errors="replace")):
                if kind == '"' and "/" in path and path.split("/", 1)[0] in folders:
                    included.setdefault(path.split("/", 1)[0], src.name)
                headers.append((src.name, path))

        linked = {m for m in re.findall(r"\btorvane_([a-z_]+)\b", cmake) if m in folders}
        if parts[0] == "tests" and own and re.search(r"torvane_tests\(\s*" + own + r"\b", cmake):
            linked.add(own)
        if parts[0] == "src":
            included.pop(own, None)
            linked.discard(own)

        for f in sorted(set(included) - linked):
            faults.append(f'{rel}: {included[f]} includes "{f}/..." but the folder does not link torvane_{f}')
        for f in sorted(linked - set(included)):
            faults.append(f'{rel}: links torvane_{f} but no source includes "{f}/..."')
        if parts[0] == "src" and own in order:
            src_links[own] = linked & folders
            for f in sorted(linked & folders):
                if order.index(f) > order.index(own):
                    faults.append(f"{rel}: links torvane_{f}, which src/CMakeLists.txt adds above {own}")

        if not in_folders(rel, TK_FOLDERS):
            tk_token, tk_pattern = PACKAGES["TCL"]
            for s_name, h in headers:
                if re.match(tk_pattern, h):
                    faults.append(f"{rel}: {s_name} includes {h}; only ui may include the window toolkit")
                    break
            if re.search(tk_token, cmake) or re.search(r"\$\{TK_LIBRARY\}", cmake):
                faults.append(f"{rel}: links the window toolkit; only ui may")
            if "ui" in linked and not in_folders(rel, UI_LINKERS):
                faults.append(f"{rel}: links torvane_ui, which carries the window toolkit; only ui's "
                              "tests and src/app may")

        if rel in NO_IMAGE_FOLDERS:
            for name in IMAGE_PACKAGES:
                token, pattern = PACKAGES[name]
                uses = [s for s, h in headers if re.match(pattern, h)]
                if re.search(token, cmake):
                    faults.append(f"{rel}: links {name}; the screens link no image library "
                                  "(decoding is in images, which hands them pixels)")
                if uses:
                    faults.append(f"{rel}: {uses[0]} includes {name}'s headers; the screens link no "
                                  "image library (decoding is in images, which hands them pixels)")

        for name, (token, pattern) in PACKAGES.items():
            links = re.search(token, cmake) is not None
            uses = [s for s, h in headers if re.match(pattern, h)]
            if links:
                linked_anywhere.add(name)
            if uses and not links:
                faults.append(f"{rel}: {uses[0]} includes {name}'s headers but the folder does not link it")
            if links and not uses:
                faults.append(f"{rel}: links {name} but no source includes its headers")

    drawn = diagram()
    for name in order:
        if name not in drawn:
            faults.append(f"src/CMakeLists.txt: the diagram has no line for {name}")
        elif name in src_links and drawn[name] != src_links[name]:
            says = ", ".join(sorted(drawn[name])) or "nothing"
            links = ", ".join(sorted(src_links[name])) or "nothing"
            faults.append(f"src/CMakeLists.txt: the diagram says {name} links {says}; it links {links}")
    for name in sorted(set(drawn) - set(order)):
        faults.append(f"src/CMakeLists.txt: the diagram names {name}, which is not added")

    for name in sorted(found & set(PACKAGES) - linked_anywhere):
        faults.append(f"cmake/TorvaneDeps.cmake: finds {name}, which no folder links")

    for f in faults:
        print(f"check_layers: {f}")
    if faults:
        return 1
    print(f"check_layers: the library graph matches the includes ({' -> '.join(order)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
