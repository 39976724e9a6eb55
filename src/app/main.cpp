// The program's entry point: builds the shell with the embedded front end and runs it.
// The arguments are read only as links handed over by the desktop (x-scheme-handler).
#include "app/options.h"
#include "lib/assets.h"

extern const korv_lib::EmbeddedFile VANTU_FRONTEND[];
extern const size_t VANTU_FRONTEND_COUNT;
extern const unsigned char VANTU_WINDOW_ICON[];
extern const size_t VANTU_WINDOW_ICON_SIZE;

int main(int argc, char** argv) {
  static const korv_lib::EmbeddedAssets assets(VANTU_FRONTEND, VANTU_FRONTEND_COUNT);
  shell::run(argc, argv,
             korv::options([](std::string_view path) { return assets.get(path); },
                           std::string(reinterpret_cast<const char*>(VANTU_WINDOW_ICON), VANTU_WINDOW_ICON_SIZE)));
}
