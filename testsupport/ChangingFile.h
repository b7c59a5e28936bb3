// A read seam for files that change while they are read: installed as the read hook, it
// changes the file's size once, between the open and the first read, then reads normally.
#pragma once

#include <string>

namespace culvane::testing {

// The next ChangingRead shrinks (delta < 0) or grows (delta > 0) the file at path by |delta|
// bytes before it reads.
void ChangeSizeAtFirstRead(const std::string& path, long delta);

// A read(2) with the change above; same signature as the read hook.
long ChangingRead(int fd, void* data, unsigned long size);

} // namespace culvane::testing
