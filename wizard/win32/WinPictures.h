#pragma once
// The wizard's JPEG pictures on Windows: compiled into the program as resources (Pictures.rc)
// and decoded through GDI+.

namespace win32face {

// The resource name of a picture file of assets/: upper case, every other character than a
// letter or digit turned into '_' ("night-sky.jpg" -> "NIGHT_SKY_JPG").
const char* PictureResourceName(const char* file);

// The picture as a device-independent bitmap (an HBITMAP the caller deletes); nullptr when the
// resource is missing or cannot be decoded.
void* LoadPicture(const char* file);

} // namespace win32face
