/*
 * Passes the arguments and standard streams to RunWsadmin and exits with its result.
 */
#include <iostream>

#include "clients/wsadmin/Wsadmin.h"

int main(int argc, char** argv) { return wsadmin::RunWsadmin(argc, argv, std::cout, std::cerr); }
