#pragma once
// pelk --lsp: the language server over standard input and output.

namespace pelk {

// Serves one editor until it says exit or closes the input: 0 after a shutdown request, else 1.
int RunLanguageServer();

}  // namespace pelk
