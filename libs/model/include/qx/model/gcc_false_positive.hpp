#pragma once
// GCC 12 warns about some correct code once it has inlined the standard library into
// it: a std::optional or std::variant that was tested, or built whole, is said to be
// read uninitialised (-Wmaybe-uninitialized). Such a spot is wrapped, with the reason
// beside it, so that the warning stays on everywhere else:
//
//   // GCC 12: the price is read only after `positive_finite` found it there.
//   QX_GCC_FALSE_POSITIVE_BEGIN("-Wmaybe-uninitialized")
//   if (positive_finite(price)) record(*price);
//   QX_GCC_FALSE_POSITIVE_END
//
// Other compilers are left alone (clang would warn of warning names it does not know).

#if defined(__GNUC__) && !defined(__clang__)
#define QX_GCC_PRAGMA(text) _Pragma(#text)
#define QX_GCC_FALSE_POSITIVE_BEGIN(warning) \
  _Pragma("GCC diagnostic push") QX_GCC_PRAGMA(GCC diagnostic ignored warning)
#define QX_GCC_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define QX_GCC_FALSE_POSITIVE_BEGIN(warning)
#define QX_GCC_FALSE_POSITIVE_END
#endif
