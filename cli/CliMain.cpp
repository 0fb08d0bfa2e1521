// The program entry of quillfen-cli.

#include <iostream>

#include "Cli.h"
#include "WabApi.h"
#include "WabObj.h"

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = quillfen::cli::Run(args, std::cout, std::cerr);
    std::cout.flush();
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    return code;
}
