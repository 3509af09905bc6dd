#include "ui/list_app.h"

int main(int argc, char** argv) { list_app::exit_process(list_app::main(argc, argv)); }
