// Starts the engine's language server for Pelk documents (`pelk --lsp`) and its debug adapter for Pelk
// debug sessions (`pelk --dap`), both on standard input and output, from the engine the pelk.path
// setting names.
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function engine() {
    return vscode.workspace.getConfiguration('pelk').get('path') || 'pelk';
}

function activate(context) {
    context.subscriptions.push(
        vscode.debug.registerDebugAdapterDescriptorFactory('pelk', {
            createDebugAdapterDescriptor: () => new vscode.DebugAdapterExecutable(engine(), ['--dap']),
        }),
    );
    client = new LanguageClient('pelk', 'Pelk', { command: engine(), args: ['--lsp'] },
        { documentSelector: [{ language: 'pelk' }] });
    context.subscriptions.push(client);
    return client.start();
}

function deactivate() {
    return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
