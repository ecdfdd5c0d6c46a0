#ifndef KESTRIX_PLATFORM_H
#define KESTRIX_PLATFORM_H

// On Windows the window takes its icon from the resource IDI_ICON1 and its
// texts from the small dialog font that the form was laid out for. Elsewhere
// this gives the window the same icon and a font of that size.
void applyPlatformDefaults();

#endif
