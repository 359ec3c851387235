// Starts the engine's language server for Pelk documents: `pelk --lsp` on standard input and output,
// the engine named by the pelk.path setting.
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
    const command = vscode.workspace.getConfiguration('pelk').get('path') || 'pelk';
    client = new LanguageClient(
        'pelk',
        'Pelk',
        { command, args: ['--lsp'] },
        { documentSelector: [{ language: 'pelk' }] },
    );
    context.subscriptions.push(client);
    return client.start();
}

function deactivate() {
    return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
