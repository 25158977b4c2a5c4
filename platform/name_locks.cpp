#include "platform/name_locks.h"

#ifdef _WIN32
#include <windows.h>

namespace tavro {

static_assert(sizeof(void*) == sizeof(SRWLOCK));

void ReadWriteLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
void ReadWriteLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
void ReadWriteLock::lock_shared() { AcquireSRWLockShared(reinterpret_cast<PSRWLOCK>(&srw_)); }
void ReadWriteLock::unlock_shared() { ReleaseSRWLockShared(reinterpret_cast<PSRWLOCK>(&srw_)); }

}  // namespace tavro
#endif
