// The grammar's generated rules, made from the registry's list of builtins (builtin_list prints it):
// the directives, the control keywords and the builtins by module. update_grammar.mjs writes them into
// the grammar; grammar_test.mjs checks that the grammar holds exactly these.
import { execFileSync } from 'node:child_process';

// The words a script's control flow is made of; everything else registered is a builtin.
export const CONTROL = [
    'if', 'elseif', 'else', 'while', 'for', 'enum', 'switch', 'case', 'default', 'do', 'until', 'end',
    'break', 'continue', 'function', 'readln', 'return', 'goto', 'label', 'halt',
];

// A word of the language ends at white space, a parenthesis, a comma, a quote, a ';' or an operator
// character; a name is matched only where a word starts and ends.
const STOPS = String.raw`\s(),;'"!<=>&|+\-`;
export const WORD_START = `(?<![^${STOPS}])`;
export const WORD_END = `(?![^${STOPS}])`;

export function readBuiltinList(program) {
    return execFileSync(program, { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean)
        .map((line) => {
            const [name, form] = line.split('\t');
            return { name, form };
        });
}

const escape = (name) => name.replace(/[.$+*?()[\]{}|^\\]/g, '\\$&');
const alternation = (names) => `(?:${[...names].sort().map(escape).join('|')})`;

// One rule per module (the part of the name before its first dot); names without a dot are the core's.
function moduleRules(builtins, lookahead) {
    const modules = new Map();
    for (const { name } of builtins) {
        const dot = name.indexOf('.');
        const module = dot < 0 ? '' : name.slice(0, dot);
        if (!modules.has(module)) modules.set(module, []);
        modules.get(module).push(dot < 0 ? name : name.slice(dot + 1));
    }
    return [...modules.keys()].sort().map((module) => ({
        match: `(?i)${WORD_START}${module ? `${escape(module)}\\.` : ''}${alternation(modules.get(module))}${lookahead}`,
        name: `support.function.${module || 'builtin'}.pelk`,
    }));
}

export function builtinRules(list) {
    const registered = new Set(list.map((b) => b.name.toLowerCase()));
    const unknown = CONTROL.filter((word) => !registered.has(word) && word !== 'function');
    if (unknown.length) throw new Error(`control words the registry does not know: ${unknown.join(', ')}`);
    const builtins = list.filter((b) => !CONTROL.includes(b.name.toLowerCase()));
    const directives = builtins.filter((b) => b.form === 'directive').map((b) => b.name);
    return {
        directives: {
            match: `(?i)${WORD_START}${alternation(directives)}${WORD_END}`,
            name: 'keyword.control.directive.pelk',
        },
        keywords: {
            match: `(?i)${WORD_START}${alternation(CONTROL)}${WORD_END}`,
            name: 'keyword.control.pelk',
        },
        // A builtin is named where its parameter list follows; the few that stand alone anywhere.
        builtins: {
            patterns: [
                ...moduleRules(builtins.filter((b) => b.form === 'bare'), WORD_END),
                ...moduleRules(builtins.filter((b) => b.form === 'call'), String.raw`(?=\s*\()`),
            ],
        },
    };
}
