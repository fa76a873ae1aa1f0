#include "mod_image.h"

ST_MOD_IMAGE gMod;
