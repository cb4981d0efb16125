#include "screenshot/screen_image.h"

#include <new>

namespace qv {

ScreenImage* NewScreenImage(Allocator& allocator) {
  void* block = allocator.Allocate(sizeof(ScreenImage));
  if (block == nullptr) return nullptr;
  return new (block) ScreenImage();
}

void ReleaseScreenImage(Allocator& allocator, ScreenImage* image) {
  if (image == nullptr) return;
  allocator.Free(image->pixels);
  allocator.Free(image->canvas);
  image->~ScreenImage();
  allocator.Free(image);
}

}  // namespace qv
