// Turns a multiclass XGBoost booster, as its JSON document (XGBoost's "json" or "ubj" model
// save, parsed), into the tree model text that TreeModel reads, so that double input follows
// the booster's own path through every tree:
// - XGBoost sends a float32 value left when it is < a float32 threshold; the text holds the
//   largest double whose float rounding lies below that threshold, used with <=;
// - missing values keep each node's default direction;
// - XGBoost's listed categories go right and every other one left; the text lists them for
//   its left child and swaps the children (a node whose missing values go to the listed side
//   gets a guard split on missing first);
// - leaf values are written with 17 significant digits; the base score cancels in softmax.
// XGBoost refuses infinite features: trainers pass values through xgboostFeatureValue, and
// the text then places values beyond the float range where the booster places the clamped
// ones.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Values beyond the float range (infinities too) become the largest finite float of their
// sign; other values, NaN included, are kept.
double xgboostFeatureValue(double value);

// The largest double that rounds to a float below `threshold`; +inf for +inf, and -inf for
// the lowest float, so that values beyond the float range go where their clamped values go.
double thresholdBelowFloat(float threshold);

// The model text of a "multi:softprob" or "multi:softmax" booster with one tree per class
// and iteration. `featureNames` names the columns ("Column_<i>" when empty). Throws
// RuntimeError for a document of another shape.
std::string xgboostModelText(const nlohmann::json& booster,
                             const std::vector<std::string>& featureNames);
