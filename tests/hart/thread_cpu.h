#pragma once
// The processor time the calling thread has used so far, for tests that tell a wait that
// sleeps from one that spins.

namespace t6420::test {

double ThreadCpuMs();

}  // namespace t6420::test
