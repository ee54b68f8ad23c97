// Annotators write the INFO and FORMAT values of every emitted variant record. Each class
// has a table of the header definitions it can write; builders create annotators and are
// registered by name in two registries (INFO and FORMAT) from static initialisers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class Algo;
class AnnotationContext;
class VCFHeader;
class VCFRecord;

// One header definition an annotator can write; a table ends with a row whose id is null.
struct AnnotationDesc {
    int kind;                 // kAnnotationInfo or kAnnotationFormat
    const char* id;           // annotation name and header ID
    const char* number;       // "1", "A", "R", ".", ...
    const char* type;         // "Integer", "Float", "String", "Flag"
    const char* description;  // with its surrounding double quotes
};
constexpr int kAnnotationInfo = 1;
constexpr int kAnnotationFormat = 2;

class Annotator {
public:
    class RawData;
    // Looked up by C string on every site: the transparent comparison builds no string.
    using NameSet = std::set<std::string, std::less<>>;

    Annotator(const AnnotationDesc* table, bool gvcf) : table(table), gvcf(gvcf) {}
    virtual ~Annotator() = default;
    Annotator(const Annotator&) = delete;
    Annotator& operator=(const Annotator&) = delete;

    // Adds this annotator's values for one site. Runs on every walker thread at once on the
    // same object: it reads only its arguments and the fields below.
    virtual void annotate(VCFRecord& record, const AnnotationContext& context) const = 0;
    // For each row of the table: drops the header's definition of that ID, then adds it
    // back when this annotator serves the name. Runs once, before the walk; annotators with
    // raw GVCF forms first swap the names they serve.
    virtual void addHeaderLines(VCFHeader& header);

    bool hasInfo(const char* name) const { return serves(infoNames, servedInfo_, name); }
    bool hasFormat(const char* name) const { return serves(formatNames, servedFormat_, name); }

    // Each setter appends one value and writes nothing for a name not served.
    void setInfoInt(VCFRecord& record, const char* name, int value) const;
    void setInfoDouble(VCFRecord& record, const char* name, double value) const;  // "%.2f"
    void setInfo(VCFRecord& record, const char* name, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    void setInfoFlag(VCFRecord& record, const char* name, bool on) const;
    void setFormat(VCFRecord& record, const char* sample, const char* name, int value) const;
    void setFormatf(VCFRecord& record, const char* sample, const char* name, const char* format,
                    ...) const __attribute__((format(printf, 5, 6)));

    const AnnotationDesc* const table;
    const bool gvcf;
    NameSet infoNames;    // filled before the walk, then read-only
    NameSet formatNames;

private:
    // The served names as addHeaderLines leaves them, for the lookups of every site: a few
    // length compares instead of a walk down the set. Used while the set keeps that size.
    struct Served {
        std::vector<std::string> names;
        size_t setSize = SIZE_MAX;
    };
    static bool serves(const NameSet& set, const Served& served, const char* name);
    Served servedInfo_, servedFormat_;
};

// An accumulator that merges one raw annotation across GVCF inputs (RawData.h).
class Annotator::RawData {
public:
    virtual ~RawData() = default;
    // Forgets everything; called before each site.
    virtual void reset() = 0;
    // Merges one input's value text (not NUL-terminated). alleleMap has one entry per allele
    // of the merged site, reference first: the allele's index in the input or -1. False when
    // the text does not parse or does not fit the map (values merged before stay merged).
    virtual bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                            size_t length) = 0;
    // When something was accumulated: name and merged text, true; else false, both untouched.
    virtual bool print(std::string& name, std::string& value) = 0;
};

class AnnotatorBuilder {
public:
    explicit AnnotatorBuilder(const AnnotationDesc* table) : table(table) {}
    virtual ~AnnotatorBuilder() = default;
    AnnotatorBuilder(const AnnotatorBuilder&) = delete;
    AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

    // A new annotator; gvcf is true when the algo emits GVCF.
    virtual Annotator* create(bool gvcf) const = 0;
    // The accumulator of one annotation's raw GVCF form, or null when it has none.
    virtual Annotator::RawData* createRawData(const char* name) const { return nullptr; }
    // How well the builder fits the algo; 0 or less: not available for it.
    virtual int score(const Algo* algo) const = 0;

    const AnnotationDesc* const table;
};

// Registers a builder under every ID of its table, in table order, in the INFO or FORMAT
// registry by the row's kind. Call from static initialisers only. Builders rank by their
// order number, then by registration: the number fixes the order of names registered twice
// and of the annotators whatever order the static initialisers of the files run in.
void registerAnnotatorBuilder(AnnotatorBuilder* builder, int order);

// Order numbers: the generic catalogue takes 1 to 10 (AnnotatorCatalogue.cpp), phasing 11,
// haplotype entropy 12, algo-specific builders from 100; unnumbered builders come last.
constexpr int kAnnotatorOrderPhaser = 11;
constexpr int kAnnotatorOrderEntropy = 12;
constexpr int kAnnotatorOrderAlgoSpecific = 100;
constexpr int kAnnotatorOrderLast = 1000;

// The generic builder of annotator class X (constructed from a table and the gvcf flag);
// fits every algo with score 1.
template <typename X>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
public:
    explicit TemplateAnnotatorBuilder(const AnnotationDesc* table,
                                      int order = kAnnotatorOrderLast)
        : AnnotatorBuilder(table) {
        registerAnnotatorBuilder(this, order);
    }
    Annotator* create(bool gvcf) const override { return new X(table, gvcf); }
    int score(const Algo*) const override { return 1; }
};

// A builder for the algos of class A (or derived from it) only, where it wins with score 10.
template <typename X, typename A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
public:
    using TemplateAnnotatorBuilder<X>::TemplateAnnotatorBuilder;
    int score(const Algo* algo) const override {
        return algo && dynamic_cast<const A*>(algo) ? 10 : 0;
    }
};
