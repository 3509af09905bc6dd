#!/usr/bin/env python3
"""Reads sanitised markup with an HTML5 parser of its own (html5lib) and lists
everything in it that the article allow-list does not hold.

Usage: html5_check.py IN.json OUT.json
       html5_check.py --blocks IN.json OUT.json
IN is a JSON array of markup strings; OUT gets one array of findings per
string (empty when the markup is clean). Each string is checked as it stands,
with a paragraph appended after it (which must come out as a paragraph of its
own at the top level, with its text whole), and after one more serialise and
parse round.

With --blocks, IN holds block markup, each item a string or an object
{"markup": ..., "delimiters": [...]}, and the check is the block builder's:
read with scripting off and on, the markup holds no script element (but
structured data), no event handler or srcdoc attribute, no address that runs
a script (in a value or in any piece of a list of values, as an SVG
animation's values are), no base element, no meta refresh and no element of
the class "smuggled"; and the comments the parser finds are exactly the block
delimiters WordPress's block parser finds (given as "delimiters", or found
with the same pattern as WordPress's), so that no delimiter is read as text,
none is hidden in a comment and no other comment stands.
"""
import json
import re
import sys
from collections import Counter

import html5lib
from html5lib import serializer

HTML_NS = "http://www.w3.org/1999/xhtml"

ALLOWED = {
    "h1", "h2", "h3", "h4", "h5", "h6", "p", "br", "hr", "ul", "ol", "li", "dl", "dt", "dd",
    "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td", "colgroup", "col",
    "figure", "figcaption", "img", "blockquote", "q", "cite", "a", "strong", "b", "em", "i",
    "u", "s", "del", "ins", "mark", "small", "sub", "sup", "abbr", "code", "pre", "kbd",
    "samp", "var", "div", "span",
}
GLOBAL_ATTRIBUTES = {"class", "id", "title"}
ELEMENT_ATTRIBUTES = {
    "a": {"href", "rel", "target"},
    "img": {"src", "srcset", "sizes", "alt", "width", "height", "loading", "decoding"},
    "td": {"colspan", "rowspan"},
    "th": {"colspan", "rowspan", "scope"},
    "col": {"span"},
    "colgroup": {"span"},
    "ol": {"start", "reversed", "type"},
    "li": {"value"},
    "blockquote": {"cite"},
    "q": {"cite"},
    "del": {"cite", "datetime"},
    "ins": {"cite", "datetime"},
    "div": {"style"},
    "span": {"style"},
}
ADDRESS_ATTRIBUTES = {"href", "src", "cite"}
STYLE_PROPERTY = re.compile(
    r"^(color|background|background-color|font-weight|font-style|text-align|border-collapse|"
    r"border-spacing|border(-[a-z-]+)?|padding(-(top|right|bottom|left|inline|block))?|"
    r"margin(-(top|right|bottom|left|inline|block))?)$")
STYLE_BAD = re.compile(r"url\(|expression|@import|\\|/\*|image|[\"'<>{}]", re.I)
TAIL = "<p>appended tail</p>"


def local(tag):
    if tag.startswith("{"):
        ns, name = tag[1:].split("}", 1)
        return ns, name
    return HTML_NS, tag


def address_ok(value):
    compact = "".join(c for c in value if ord(c) > 0x20 and ord(c) != 0x7F).lower()
    m = re.match(r"^([a-z][a-z0-9+.\-]*):", compact)
    return not m or m.group(1) in ("http", "https", "mailto")


def style_ok(value):
    for decl in value.split(";"):
        if not decl.strip():
            continue
        if ":" not in decl:
            return False
        name, val = decl.split(":", 1)
        if not STYLE_PROPERTY.match(name.strip().lower()) or STYLE_BAD.search(val):
            return False
        for fn in re.findall(r"([a-z-]*)\(", val.lower()):
            if fn not in ("rgb", "rgba", "hsl", "hsla"):
                return False
    return True


def findings(root):
    out = []

    def walk(el):
        for child in el:
            tag = child.tag
            if not isinstance(tag, str):  # a comment or processing instruction
                out.append("comment: %r" % (child.text or "")[:60])
                continue
            ns, name = local(tag)
            if ns != HTML_NS:
                out.append("foreign element %s" % name)
            elif name not in ALLOWED:
                out.append("element %s" % name)
            allowed = GLOBAL_ATTRIBUTES | ELEMENT_ATTRIBUTES.get(name, set())
            for key, value in child.attrib.items():
                if not isinstance(key, str) or key.startswith("{") or key not in allowed:
                    out.append("attribute %s on %s" % (key, name))
                elif key in ADDRESS_ATTRIBUTES and not address_ok(value):
                    out.append("address %s=%r" % (key, value[:60]))
                elif key == "srcset" and not all(
                        address_ok(c.strip().split(" ")[0]) for c in value.split(",") if c.strip()):
                    out.append("srcset %r" % value[:60])
                elif key == "style" and not style_ok(value):
                    out.append("style %r" % value[:60])
            walk(child)

    walk(root)
    return out


def parse(markup):
    return html5lib.parseFragment(markup, container="body", treebuilder="etree",
                                  namespaceHTMLElements=False)


def serialise(root):
    s = serializer.HTMLSerializer(quote_attr_values="always", omit_optional_tags=False,
                                  minimize_boolean_attributes=False)
    walker = html5lib.getTreeWalker("etree")
    return s.render(walker(root))


def check(markup):
    result = ["NUL in output"] if "\x00" in markup else []
    first = parse(markup)
    result += findings(first)
    tailed = parse(markup + TAIL)
    result += ["with a paragraph appended: " + f for f in findings(tailed)]
    last = list(tailed)[-1] if len(tailed) else None
    if last is None or last.tag != "p" or "".join(last.itertext()) != "appended tail":
        result.append("an appended paragraph does not stand on its own")
    again = parse(serialise(first))
    result += ["after another round: " + f for f in findings(again)]
    return result


# WordPress's block delimiter pattern (WP_Block_Parser::next_token).
DELIMITER = re.compile(
    r"<!--[ \t\f\r\n]+(?P<closer>/)?wp:(?P<namespace>[a-z][a-z0-9_-]*/)?(?P<name>[a-z][a-z0-9_-]*)"
    r"[ \t\f\r\n]+(?P<attrs>{(?:(?:[^}]+|}+(?=})|(?!}[ \t\f\r\n]+/?-->).)*+)?}[ \t\f\r\n]+)?"
    r"(?P<void>/)?-->", re.S)


SCRIPT_ADDRESS = re.compile(r"(javascript|vbscript):", re.I)


def block_findings(root):
    out, comments = [], []
    # Depth first, in document order, without recursion: block markup may nest deep.
    stack = [iter(root)]
    while stack:
        child = next(stack[-1], None)
        if child is None:
            stack.pop()
            continue
        tag = child.tag
        if not isinstance(tag, str):
            comments.append("<!--%s-->" % (child.text or ""))
            continue
        _, name = local(tag)
        attrs = {k: v for k, v in child.attrib.items() if isinstance(k, str)}
        if name == "script" and attrs.get("type", "").strip().lower() != "application/ld+json":
            out.append("script element %r" % "".join(child.itertext())[:60])
        if "smuggled" in attrs.get("class", "").split():
            out.append("smuggled element %s" % name)
        if name == "base":
            out.append("base element")
        bare_attrs = {k.rsplit("}", 1)[-1].lower(): v for k, v in attrs.items()}
        if name == "meta" and bare_attrs.get("http-equiv", "").strip().lower() == "refresh":
            out.append("meta refresh %r" % bare_attrs.get("content", "")[:60])
        for key in attrs:
            bare = key.rsplit("}", 1)[-1].lower()
            if (bare.startswith("on") and len(bare) > 2) or bare == "srcdoc":
                out.append("attribute %s on %s" % (key, name))
            elif any(SCRIPT_ADDRESS.match("".join(c for c in piece if ord(c) > 0x20))
                     for piece in attrs[key].split(";")):
                out.append("script address %s=%r on %s" % (key, attrs[key][:60], name))
        stack.append(iter(child))
    return out, comments


def check_blocks(item):
    markup = item if isinstance(item, str) else item["markup"]
    delimiters = None if isinstance(item, str) else item.get("delimiters")
    if delimiters is None:
        delimiters = [m.group(0) for m in DELIMITER.finditer(markup)]
    result = ["NUL in output"] if "\x00" in markup else []
    for scripting in (False, True):
        root = html5lib.parseFragment(markup, container="body", treebuilder="etree",
                                      namespaceHTMLElements=False, scripting=scripting)
        found, comments = block_findings(root)
        where = " (scripting on)" if scripting else ""
        result += [f + where for f in found]
        # Compared as sets with their counts: content moved out of a table
        # left open is no longer in the tree in the order it was read.
        found_only = Counter(comments) - Counter(delimiters)
        delimiter_only = Counter(delimiters) - Counter(comments)
        for text in sorted(found_only):
            result.append("comment%s that is no block delimiter: %r" % (where, text[:80]))
        for text in sorted(delimiter_only):
            result.append("block delimiter%s not read as a comment: %r" % (where, text[:80]))
    return result


def main():
    blocks = sys.argv[1] == "--blocks"
    args = sys.argv[2:] if blocks else sys.argv[1:]
    with open(args[0], encoding="utf-8") as f:
        docs = json.load(f)
    with open(args[1], "w", encoding="utf-8") as f:
        json.dump([check_blocks(d) if blocks else check(d) for d in docs], f)


if __name__ == "__main__":
    main()
