/*
 * Checks the errno table and that a failed system call is thrown as a Failure with its mapped
 * number and the caller's place.
 */
#include "dos/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "failure_of.h"

namespace {

TEST(MapSystemError, GivesTheNumberOfTheConditionsMeaning) {
  // EPROTO has no case of its own in the switch, so its row covers the default, 75.
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {ENAMETOOLONG, 76}, {ELOOP, 76},  {EACCES, 75},
      {EPERM, 75},  {EISDIR, 75},  {EEXIST, 75},       {EMFILE, 67}, {ENFILE, 67},
      {EROFS, 70},  {ETXTBSY, 70}, {EBUSY, 70},        {ENXIO, 68},  {ENODEV, 68},
      {ENOMEDIUM, 71}, {ENOLINK, 71}, {EIO, 72},       {ESPIPE, 72}, {ENOSPC, 61},
      {EDQUOT, 61}, {EFBIG, 61},   {EBADF, 51},        {EINVAL, 51}, {ESTALE, 51},
      {ENOMEM, 7},  {EPIPE, 57},   {EOVERFLOW, 6},     {EPROTO, 75},
  };
  for (auto [errnoValue, errorNumber] : cases) EXPECT_EQ(mapSystemError(errnoValue), errorNumber) << errnoValue;
}

TEST(Fail, ThrowsTheNumberAndThePlace) {
  // ENOSPC becomes 61 on the way through mapSystemError.
  EXPECT_EQ(failureOf([] { failSystem(ENOSPC, Place::writeFill); }), (Failure{61, Place::writeFill}));
}

}  // namespace
