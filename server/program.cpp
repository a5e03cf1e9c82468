/*
 * Hands the command line to server_main and exits with the status it returns.
 */
#include "server.h"

int main(int argc, char** argv) { return server_main(argc, argv); }
