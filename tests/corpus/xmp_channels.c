/* xmp_channels: prints the number of channels libxmp reads in a module.
 *
 *   xmp_channels MODULE
 *
 * Exits 2, printing nothing, when libxmp cannot load the module. */
#include <stdio.h>
#include <xmp.h>

int main(int argc, char** argv) {
  xmp_context context;
  struct xmp_module_info info;
  if (argc != 2) {
    fprintf(stderr, "usage: xmp_channels MODULE\n");
    return 2;
  }
  context = xmp_create_context();
  if (!context || xmp_load_module(context, argv[1]) != 0)
    return 2;
  xmp_get_module_info(context, &info);
  printf("%d\n", info.mod->chn);
  xmp_release_module(context);
  xmp_free_context(context);
  return 0;
}
