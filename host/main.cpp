/*
 * The process entry point, which passes on app::main's exit status.
 */
#include "host/app_lib.h"

int main() { return app::main(); }
