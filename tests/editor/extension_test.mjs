// The editor extension as an editor loads it: its manifest names files that exist and agree with the
// grammar, its indentation rules are valid JavaScript patterns that indent blocks, and activation
// starts pelk --lsp and hands debug sessions to pelk --dap, from the configured path (the editor's API
// and the client library are stand-ins that record what the extension asks of them).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import Module, { createRequire } from 'node:module';
import { join } from 'node:path';
import test from 'node:test';

const folder = join(process.env.PELK_SOURCE, 'editors/pelk');
const read = (name) => JSON.parse(readFileSync(join(folder, name), 'utf8'));
const manifest = read('package.json');

test('the manifest names the grammar and the language configuration', () => {
    const [language] = manifest.contributes.languages;
    const [grammar] = manifest.contributes.grammars;
    assert.deepEqual(language.extensions, ['.plk', '.pelk']);
    assert.equal(grammar.language, language.id);
    assert.equal(read(grammar.path).scopeName, grammar.scopeName);
    assert.ok(existsSync(join(folder, language.configuration)));
    assert.ok(existsSync(join(folder, manifest.main)));
});

test('indentation follows the blocks', () => {
    const rules = read('language-configuration.json').indentationRules;
    const increase = new RegExp(rules.increaseIndentPattern);
    const decrease = new RegExp(rules.decreaseIndentPattern);
    const lines = [
        // [line, indents the next line, is indented less]
        ['if (%x% > 0)', true, false],
        ['    while (1)', true, false],
        ['function greet(who)', true, false],
        ['else', true, true],
        ['case (y, yes)', true, true],
        ['end', false, true],
        ['until (%line% = quit)', false, true],
        ['print("if only")', false, false],
        ['ending = 1', false, false],
    ];
    for (const [line, indents, outdents] of lines) {
        assert.equal(increase.test(line), indents, `indents after: ${line}`);
        assert.equal(decrease.test(line), outdents, `indented less: ${line}`);
    }
});

test('activation starts the language server and the debug adapter from the configured engine', async () => {
    const made = [];
    const factories = new Map();
    const stubs = {
        vscode: {
            workspace: { getConfiguration: (section) => ({ get: (key) => (section === 'pelk' && key === 'path' ? '/opt/pelk/bin/pelk' : undefined) }) },
            debug: { registerDebugAdapterDescriptorFactory: (type, factory) => factories.set(type, factory) },
            DebugAdapterExecutable: class {
                constructor(command, args) {
                    Object.assign(this, { command, args });
                }
            },
        },
        'vscode-languageclient/node': {
            LanguageClient: class {
                constructor(id, name, server, client) {
                    made.push({ id, server, client, started: false });
                }
                start() {
                    made.at(-1).started = true;
                    return Promise.resolve();
                }
            },
        },
    };
    const load = Module._load;
    Module._load = (request, ...rest) => (request in stubs ? stubs[request] : load(request, ...rest));
    try {
        const extension = createRequire(import.meta.url)(join(folder, manifest.main));
        const context = { subscriptions: [] };
        await extension.activate(context);
        assert.deepEqual(made, [{
            id: 'pelk',
            server: { command: '/opt/pelk/bin/pelk', args: ['--lsp'] },
            client: { documentSelector: [{ language: 'pelk' }] },
            started: true,
        }]);
        assert.equal(context.subscriptions.length, 2);
        const adapter = factories.get(manifest.contributes.debuggers[0].type).createDebugAdapterDescriptor({});
        assert.deepEqual({ ...adapter }, { command: '/opt/pelk/bin/pelk', args: ['--dap'] });
    } finally {
        Module._load = load;
    }
});
