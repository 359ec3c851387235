// Writes the registry's builtins into the editor grammar: node tests/editor/update_grammar.mjs
// BUILD/tests/builtin_list (the grammar test says when the grammar needs it).
import { readFileSync, writeFileSync } from 'node:fs';
import { builtinRules, readBuiltinList } from './builtin_rules.mjs';

const grammarPath = new URL('../../editors/pelk/syntaxes/pelk.tmLanguage.json', import.meta.url);
const grammar = JSON.parse(readFileSync(grammarPath, 'utf8'));
Object.assign(grammar.repository, builtinRules(readBuiltinList(process.argv[2])));
writeFileSync(grammarPath, `${JSON.stringify(grammar, null, 2)}\n`);
