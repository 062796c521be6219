#include "cmd/printer/entry.h"

int main(int argc, char** argv) { return entry::Main(argc, argv); }
