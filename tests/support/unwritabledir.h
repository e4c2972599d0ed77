#pragma once
// Making a file or a directory unwritable for this process, for tests of
// writes that must fail. Root is not bound by permission bits, so for root
// it is marked immutable instead.
#include <QString>

// False when that cannot be done here (for example a file system without
// the immutable flag).
bool MakeUnwritable(const QString& path);
void MakeWritable(const QString& path);
