#pragma once
// The allocator's share of the resident memory. glibc gives every thread that allocates an arena of its own
// (up to eight per core), and what a job frees stays resident in them until it is trimmed: after a large
// sync the process would keep the job's peak for good.
namespace orvane {

// At start-up: at most two arenas, unless MALLOC_ARENA_MAX says otherwise.
void bound_allocator_arenas();
// When a job ends: hands the free pages of every arena back to the system.
void release_free_memory();

}  // namespace orvane
