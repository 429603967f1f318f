/*
 * Passes the command line to RunTarnwick, whose result becomes the exit code.
 */
#include "app/brindlemark_app.h"

int main(int argc, char** argv) {
    return tarnwick::RunTarnwick(argc, argv);
}
