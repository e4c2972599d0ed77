#pragma once
// Making a directory unwritable for this process, for tests of writes that
// must fail quietly. Root is not bound by permission bits, so for root the
// directory is marked immutable instead.
#include <QString>

// False when that cannot be done here (for example a file system without
// the immutable flag).
bool MakeUnwritable(const QString& dir);
void MakeWritable(const QString& dir);
