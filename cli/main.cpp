#include "cli/Cli.h"

#include <wx/init.h>

#include <iostream>

int main(int argc, char** argv) {
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        std::cerr << "vadrel-cli: the toolkit could not be initialised" << std::endl;
        return vadrel::kCliFailed;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return vadrel::RunCli(args, std::cout, std::cerr);
}
