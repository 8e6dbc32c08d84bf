// The program's images, registered in the process's resource table as the
// program registers them before its engine starts.
#include <gtest/gtest.h>

#include "app/program/program_images.h"
#include "app/testing/program_image_checks.h"
#include "platform/picture_source.h"

TEST(ProgramImages, RegisteredImagesLoad) {
  RegisterProgramImages();
  ExpectProgramImages(nullptr);
  // Other tests find the table as they left it.
  for (int32_t id = 2000; id <= 2050; ++id) RegisterPngResource(id, {});
  for (int32_t id : {128, 129, 130, 131, 132}) RegisterPngResource(id, {});
}
