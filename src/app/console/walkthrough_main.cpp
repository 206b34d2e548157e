// t6420-walkthrough: the window's steps on the real buses, printed. See walkthrough.h.

#include <iostream>
#include <string>
#include <vector>

#include "app/console/walkthrough.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return t6420::walkthrough::Run(args, std::cout, std::cerr);
}
