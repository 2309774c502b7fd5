/*
 * Hands the process arguments to orvane::run and returns its exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return orvane::run(argc, argv); }
