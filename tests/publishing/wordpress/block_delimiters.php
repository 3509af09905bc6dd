<?php
// Reads block markup with WordPress's own block parser alone (no site, no
// database): for each markup string, the block delimiters the parser finds,
// in order, as their text, the names of the blocks it builds (depth first)
// and the free HTML it finds outside any block at the top level.
// Usage: php block_delimiters.php <wordpress-core-dir> IN.json OUT.json
//   IN: a JSON array of markup strings; OUT: an array of
//   {"delimiters": [...], "names": [...], "loose": [...]}.
if ($argc !== 4) {
    fwrite(STDERR, "usage: php block_delimiters.php <wordpress-core-dir> IN.json OUT.json\n");
    exit(2);
}
$includes = rtrim($argv[1], '/') . '/wp-includes/';
// Newer releases keep the parser's block and frame classes in files of their own.
foreach (['class-wp-block-parser-block.php', 'class-wp-block-parser-frame.php',
          'class-wp-block-parser.php'] as $file) {
    if (file_exists($includes . $file)) {
        require_once $includes . $file;
    }
}
if (!class_exists('WP_Block_Parser')) {
    fwrite(STDERR, "no WP_Block_Parser under $includes\n");
    exit(1);
}

function names_of($blocks, &$names) {
    foreach ($blocks as $b) {
        if ($b['blockName'] !== null) {
            $names[] = $b['blockName'];
        }
        names_of($b['innerBlocks'], $names);
    }
}

$docs = json_decode(file_get_contents($argv[2]), true);
$out = [];
foreach ($docs as $markup) {
    $tokens = new WP_Block_Parser();
    $tokens->document = $markup;
    $tokens->offset = 0;
    $delimiters = [];
    while (true) {
        list($type, , , $start, $length) = $tokens->next_token();
        if ($type === 'no-more-tokens') {
            break;
        }
        $delimiters[] = substr($markup, $start, $length);
        $tokens->offset = $start + $length;
    }
    $parser = new WP_Block_Parser();
    $blocks = $parser->parse($markup);
    $names = [];
    names_of($blocks, $names);
    $loose = [];
    foreach ($blocks as $b) {
        if ($b['blockName'] === null && trim($b['innerHTML']) !== '') {
            $loose[] = $b['innerHTML'];
        }
    }
    $out[] = ['delimiters' => $delimiters, 'names' => $names, 'loose' => $loose];
}
file_put_contents($argv[3], json_encode($out, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE));
