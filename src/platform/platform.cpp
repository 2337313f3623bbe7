/*
 * Platform() and FileSystem() return the object last set through UsePlatform or UseFileSystem, or
 * the native one while none is set; setting nullptr goes back to native.
 */
#include "platform/platform.h"

#include "platform/file_system.h"

namespace karsvren {
namespace {

// These pointers are never deleted here, so whoever sets one keeps that object alive while it is
// in use.
IPlatform* gPlatformInUse = nullptr;
IFileSystem* gFileSystemInUse = nullptr;

}  // namespace

IPlatform& Platform() {
  return gPlatformInUse != nullptr ? *gPlatformInUse : NativePlatform();
}

void UsePlatform(IPlatform* platform) { gPlatformInUse = platform; }

IFileSystem& FileSystem() {
  return gFileSystemInUse != nullptr ? *gFileSystemInUse : NativeFileSystem();
}

void UseFileSystem(IFileSystem* fileSystem) { gFileSystemInUse = fileSystem; }

}  // namespace karsvren
