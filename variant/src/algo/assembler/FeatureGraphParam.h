// Parameters of the feature-graph assembler. The germline callers fill one block from their
// fg_ options and lend it, read-only, to every assembler they build.
#pragma once

struct FeatureGraphParam {
    // A read clip counts only with at least this many query bases.
    int minReadLength = 10;
    // ... and only when its read's mapping quality is at least this.
    int minMapQual = 20;
    // A base counts only when its quality is above this.
    int minBaseQual = 15;
    // Sites with fewer allele additions are not considered (0 or less: every site).
    int minDepth = 0;
    // Support an allele that is not a single base needs: read count and count / depth.
    int minIndelSupport = 2;
    double minIndelRatio = 0.01;
    // The same for single-base alleles.
    int minSnpSupport = 2;
    double minSnpRatio = 0.01;
    // Scaffolds seen fewer times are dropped.
    int minScaffoldSupport = 0;
    // At most this many colours become haplotypes; read as unsigned, so a negative value
    // sets no limit.
    int maxHaplotype = 128;
    // Align each haplotype to the reference instead of keeping the CIGAR of its alleles.
    bool calcCigar = true;
    // Align high-quality soft clips to the reference beside them and use their alleles.
    bool extendSoftClip = false;
    // Per-base score an accepted soft-clip alignment must reach.
    int extendSoftClipThresh = -10;
};
