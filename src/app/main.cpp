#include "ui/list_app.h"

int main(int argc, char** argv) { return list_app::main(argc, argv); }
