// Tessellary: a local-first visual Git client. See src/shell/run_app.hpp.
#include "shell/run_app.hpp"

int main(int argc, char** argv) { return tsl::run_app(argc, argv); }
