// Special functions in double precision: the digamma function and its Chebyshev helpers,
// and the inverse complementary error function.
#pragma once

// psi(x), the logarithmic derivative of the gamma function. For x = 0 or a negative
// integer it prints a framed report on standard error and throws InvalidArgument. Near a
// negative integer it prints a non-fatal precision warning and returns its estimate.
double DPSI(double x);
// Outcome of the calling thread's last DPSI: 0 success, 1 argument 0, 2 negative integer,
// -3 precision not achieved; and its estimate of the relative error (-1 after an error).
int dpsiStatus();
double dpsiErrorEstimate();

// Chebyshev series c[0]/2 + c[1] T1(t) + ... + c[n-1] T(n-1)(t) by Clenshaw's recurrence.
double DCSEVL(const double* coefficients, int n, double t);
// The number of terms of a Chebyshev series needed for an error of at most eta.
int DINITS(const double* coefficients, int n, double eta);

// y with erfc(y) = x, for x in (0, 2); inverseErfc(2 - x) = -inverseErfc(x). Thread safe.
double inverseErfc(double x);
