#pragma once
// Small integer ratios: a pair brought to lowest terms with a measure of how
// complex it is, and a search near a pair for one simple enough.
#include <cstdint>

// reducedB = b / g, reducedA = a / g (g their greatest common divisor);
// answers reducedB x reducedA in double. A pair whose divisor is 0 (both
// terms 0) reduces to itself.
double ReduceRatio(int32_t* reducedB, int32_t* reducedA, int32_t a, int32_t b);

// The first pair near (a, b) whose reduced product is below limit: (a, b)
// itself, then a or b moved by 1..9, then both moved by 1..9, then the
// closest ratio among a - 100 .. a + 99 over b - 100 .. b + 99. Answers its
// first term, leaves its second in *b and its reduced terms in the out
// parameters. Pairs with a term of 0 or below are skipped. Throws the
// int32 -21287 when no pair fits.
int32_t FindSimpleRatio(int32_t* reducedB, int32_t* reducedA, int32_t a, int32_t* b, double limit);
