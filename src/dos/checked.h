// Checked integer arithmetic: a result outside its type's range is an
// overflow failure (error 6) at the given place.
#pragma once

#include "dos/failure.h"

template <typename Int>
Int checkedSubtract(Int a, Int b, Place place) {
  Int result;
  if (__builtin_sub_overflow(a, b, &result)) fail(errorNumbers::overflow, place);
  return result;
}
