#include "cli/main_flow.h"

int main(int argc, char** argv) { tessaline::end_process(tessaline::run_main_flow(argc, argv)); }
