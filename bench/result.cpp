/*
 * Appends problem texts under one lock shared by all results; the scan takes no lock, so it must
 * wait until nothing appends.
 */
#include "bench/result.h"

#include <mutex>

namespace bench {
namespace {

std::mutex gProblems;

}  // namespace

void Problem(TResult& result, const std::string& text) {
  const std::lock_guard<std::mutex> hold(gProblems);
  result.problems.push_back(text);
}

bool AnyProblem(const std::vector<TResult>& results) {
  for (const TResult& result : results) {
    if (!result.problems.empty()) return true;
  }
  return false;
}

}  // namespace bench
