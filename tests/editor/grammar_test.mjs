// The editor grammar through the TextMate tokenizer editors use: every example and documentation sample
// tokenizes with nothing unknown and nothing left open, chosen tokens get their scopes, and the
// generated lists are the registry's. Run by ctest with PELK_SOURCE and PELK_BUILTIN_LIST set.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import test from 'node:test';
import { builtinRules, readBuiltinList } from './builtin_rules.mjs';

const require = createRequire(import.meta.url);
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const source = process.env.PELK_SOURCE;
const grammarPath = join(source, 'editors/pelk/syntaxes/pelk.tmLanguage.json');
const grammarJson = JSON.parse(readFileSync(grammarPath, 'utf8'));

await oniguruma.loadWASM(readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer);
const registry = new textmate.Registry({
    onigLib: Promise.resolve({
        createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
        createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async () => grammarJson,
});
const grammar = await registry.loadGrammar('source.pelk');

// The tokens of a script: {line, column, text, scopes} with the root scope left out.
function tokenize(text) {
    const tokens = [];
    let stack = textmate.INITIAL;
    text.split(/\r?\n/).forEach((lineText, index) => {
        const result = grammar.tokenizeLine(lineText, stack);
        for (const token of result.tokens)
            tokens.push({
                line: index + 1,
                column: token.startIndex + 1,
                text: lineText.slice(token.startIndex, token.endIndex),
                scopes: token.scopes.slice(1),
            });
        stack = result.ruleStack;
    });
    const open = grammar.tokenizeLine('', stack).tokens[0].scopes.slice(1);
    return { tokens, open };
}

// What the grammar did not understand: text no rule claimed, and a region still open at the end
// (the ignored rest after $eof excepted).
function problems(text) {
    const { tokens, open } = tokenize(text);
    const found = tokens
        .filter((t) => t.scopes.length === 0 && t.text.trim() !== '')
        .map((t) => `${t.line}:${t.column + t.text.search(/\S/)}: nothing matches '${t.text.trim()}'`);
    if (open.length && !open.includes('comment.block.ignored.pelk')) found.push(`open at the end: ${open.join(' ')}`);
    return found;
}

// The ```pelk samples of a Markdown page, with the line each starts on.
function samples(page) {
    const found = [];
    let sample = null;
    readFileSync(page, 'utf8').split('\n').forEach((line, index) => {
        const fence = line.match(/^(\s*)```(\S*)/);
        if (fence && !sample) sample = { indent: fence[1].length, pelk: fence[2] === 'pelk', line: index + 2, lines: [] };
        else if (fence) {
            if (sample.pelk) found.push({ line: sample.line, text: sample.lines.join('\n') });
            sample = null;
        } else if (sample) sample.lines.push(line.slice(sample.indent));
    });
    return found;
}

function files(dir, suffixes) {
    return readdirSync(dir, { recursive: true })
        .filter((name) => suffixes.some((suffix) => name.endsWith(suffix)))
        .map((name) => join(dir, name));
}

test('the generated rules are the registry\'s builtins', () => {
    const expected = builtinRules(readBuiltinList(process.env.PELK_BUILTIN_LIST));
    for (const [key, rule] of Object.entries(expected))
        assert.deepEqual(grammarJson.repository[key], rule,
            `the grammar's ${key} differ from the registry: run node tests/editor/update_grammar.mjs BUILD/tests/builtin_list`);
});

test('every example and documentation sample tokenizes', () => {
    const found = [];
    for (const file of files(join(source, 'examples'), ['.plk', '.pelk']))
        for (const problem of problems(readFileSync(file, 'utf8'))) found.push(`${relative(source, file)}:${problem}`);
    let count = 0;
    for (const page of files(join(source, 'docs'), ['.md']))
        for (const sample of samples(page)) {
            ++count;
            for (const problem of problems(sample.text))
                found.push(`${relative(source, page)} (sample on line ${sample.line}):${problem}`);
        }
    assert.ok(count > 0, 'no ```pelk samples found under docs/');
    assert.deepEqual(found, []);
});

test('the check finds what the grammar does not understand', () => {
    assert.deepEqual(problems('print("a") stray'), ["1:12: nothing matches 'stray'"]);
    assert.deepEqual(problems('[ never\nclosed'), ['open at the end: comment.block.pelk']);
    assert.deepEqual(problems('print("a",\n"b"'), ['open at the end: meta.parameters.pelk']);
    assert.deepEqual(problems('$eof\nanything ( goes'), []);
});

// [script, a text in it (its first occurrence), the innermost scope of the token at its first character]
const SCOPES = [
    ['; a note', ';', 'punctuation.definition.comment.pelk'],
    ['print(1) ; a note', ' a note', 'comment.line.semicolon.pelk'],
    ['[ outer [ inner ] still ]\nprint(1)', ' still ', 'comment.block.pelk'],
    ['[ ; ]\n]\nprint(1)', '; ]', 'comment.block.pelk'],
    ['[ "]" ]\nprint(1)', '"]"', 'comment.block.pelk'],
    ['[ x ]\nprint(1)', 'print', 'support.function.builtin.pelk'],
    ['list[0] = 3', 'list[0]', 'variable.other.assignment.pelk'],
    ['print("[ no comment ]")', '[ no comment ]', 'string.quoted.double.pelk'],
    ['print("say ""hi"" to %name%")', '""', 'constant.character.escape.pelk'],
    ['print("say ""hi"" to %name%")', 'name%', 'variable.other.reference.pelk'],
    ["x = 'it''s'", "''", 'constant.character.escape.pelk'],
    ['print("%fruit[%i%]% %a%b%")', 'fruit[', 'variable.other.reference.pelk'],
    ['print("%fruit[%i%]% %a%b%")', '%i%', 'variable.other.reference.inner.pelk'],
    ['print("%fruit[%i%]% %a%b%")', 'b%', 'string.quoted.double.pelk'],
    ['key = (9999 - %count.%w%%)', 'count.', 'variable.other.reference.pelk'],
    ['key = (9999 - %count.%w%%)', '%w%', 'variable.other.reference.inner.pelk'],
    ['print("100% and 50%")', '100% and 50%', 'string.quoted.double.pelk'],
    ['len = string.length(%s%)', 'len', 'variable.other.assignment.pelk'],
    ['len = string.length(%s%)', 'string.length', 'support.function.string.pelk'],
    ['len = string.length(%s%)', 's%', 'variable.other.reference.pelk'],
    ['x = 5', '5', 'constant.numeric.pelk'],
    ['x += %y%', '+=', 'keyword.operator.assignment.pelk'],
    ['++count', 'count', 'variable.other.pelk'],
    ['y = (7.0 / 2)', '7.0', 'constant.numeric.pelk'],
    ['y = (7.0 / 2)', '/', 'keyword.operator.arithmetic.pelk'],
    ['if (%k% <= 0 && !done)', '<=', 'keyword.operator.comparison.pelk'],
    ['if (%k% <= 0 && !done)', '&&', 'keyword.operator.logical.pelk'],
    ['if (%k% <= 0 && !done)', 'if', 'keyword.control.pelk'],
    ['if (!file.exists(%f%))', 'file.exists', 'support.function.file.pelk'],
    ['ELSE', 'ELSE', 'keyword.control.pelk'],
    ['End', 'End', 'keyword.control.pelk'],
    ['print(end)', 'end', 'string.unquoted.pelk'],
    ['file.open(missing.txt)', 'missing.txt', 'string.unquoted.pelk'],
    ['print(null)', 'null', 'constant.language.null.pelk'],
    ['function greet(who, greeting)', 'greet', 'entity.name.function.pelk'],
    ['function greet(who, greeting)', 'greeting', 'variable.parameter.pelk'],
    ['procedure timer.tick()', 'timer.tick', 'entity.name.function.pelk'],
    ['m = greet(World)', 'greet', 'entity.name.function.call.pelk'],
    ['label(top)', 'top', 'entity.name.label.pelk'],
    ['goto(top)', 'goto', 'keyword.control.pelk'],
    ['$include(util.plk)', '$include', 'keyword.control.directive.pelk'],
    ['$eof\nprint(1)', 'print(1)', 'comment.block.ignored.pelk'],
    ['event.loop', 'event.loop', 'support.function.event.pelk'],
    ['console.write("a", "b",\n  "c")', 'c"', 'string.quoted.double.pelk'],
    ['console.write("a",\n  x ; a note\n)', ' a note', 'comment.line.semicolon.pelk'],
];

test('tokens get their scopes', () => {
    const wrong = [];
    for (const [script, text, scope] of SCOPES) {
        const at = script.indexOf(text);
        assert.ok(at >= 0, `'${text}' is not in ${JSON.stringify(script)}`);
        const line = script.slice(0, at).split('\n').length;
        const column = at - script.lastIndexOf('\n', at - 1);
        const token = tokenize(script).tokens.find(
            (t) => t.line === line && t.column <= column && column < t.column + t.text.length);
        if (token.scopes.at(-1) !== scope)
            wrong.push(`${JSON.stringify(script)}: '${text}' is ${token.scopes.join(' ') || 'unscoped'}, not ${scope}`);
    }
    assert.deepEqual(wrong, []);
});
