#include <gtest/gtest.h>

#include "test.h"
