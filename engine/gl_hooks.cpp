/*
 * Defines the hook table; constinit makes it empty before any initializer runs.
 */
#include "gl_hooks.h"

constinit GlHooks GlSide;
