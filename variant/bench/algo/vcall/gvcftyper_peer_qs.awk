# Adds the per-allele quality sum bcftools call -m needs (INFO QS, Number=R) to a GVCF of
# make_gvcfs.py: 30 per read of an allele from AD, or 30 per read of DP on REF for a
# reference block. The benchmark's bcftools peer reads these copies.
BEGIN { OFS = "\t" }
/^##fileformat/ {
  print
  print "##INFO=<ID=QS,Number=R,Type=Float,Description=\"Phred-score allele quality sum\">"
  next
}
/^#/ { print; next }
{
  n = split($5, alts, ","); split($9, keys, ":"); split($10, vals, ":")
  ad = ""; dp = 0
  for (i in keys) {
    if (keys[i] == "AD") ad = vals[i]
    if (keys[i] == "DP") dp = vals[i]
  }
  if (ad == "") {
    qs = 30 * dp
    for (i = 1; i <= n; ++i) qs = qs ",0"
  } else {
    m = split(ad, a, ",")
    qs = 30 * a[1]
    for (i = 2; i <= m; ++i) qs = qs "," 30 * a[i]
  }
  $8 = ($8 == "." ? "" : $8 ";") "QS=" qs
  print
}
