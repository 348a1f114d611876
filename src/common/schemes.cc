#include "common/schemes.h"
