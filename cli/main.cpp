#include "cli/Cli.h"
#include "platform/Console.h"

#include <wx/init.h>

#include <iostream>

int main(int argc, char** argv) {
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        std::cerr << "vadrel-cli: the toolkit could not be initialised" << std::endl;
        return vadrel::kCliFailed;
    }
    // Names of files and folders travel as UTF-8 text inside the program.
    vadrel::Utf8Console console;
    return vadrel::RunCli(vadrel::CommandLineArguments(argc, argv), std::cout, std::cerr);
}
