// The one table of bad documents, run through every command that reads a
// document, and the harness for the two-document commands' refused pairs.
#pragma once

#include <string>
#include <vector>

#include "module.h"

namespace varnel::test {

// A document every reading command refuses: how to spoil a good 100 x 100 RGB
// document (large enough to be a heal donor), and the status each command
// returns for it whatever place the document takes.
struct BadDocument {
    const char* name;
    void (*edit)(PsdRecipe&);
    float status;
};
const std::vector<BadDocument>& BadDocuments();
// The bad document's recipe: the good document, spoilt.
PsdRecipe RecipeOf(const BadDocument& bad);

// Runs every bad document through each place a command reads one (for
// MergePSDfiles the overlay, the second document missing, and the base; for
// HealPSDfiles the donor and the base, healing rows and columns): the command
// returns the row's status and every file in the folder stays as it was.
void ExpectBadDocumentsRefused(const char* command);

// A pair a two-document command refuses: how to make each document from its
// good recipe (NoDocument: no file at all), and the status.
struct PairCase {
    const char* name;
    void (*editFirst)(PsdRecipe&);
    void (*editSecond)(PsdRecipe&);
    float status;
};
void KeepDocument(PsdRecipe&);
void NoDocument(PsdRecipe&);

// Writes the pair as first.psd (the text) and second.psd (memblock1), calls the
// command with value, and expects the status with both files as they were and
// no other file made.
void ExpectPairRefused(const char* command, double value, const PsdRecipe& first, const PsdRecipe& second,
                       const PairCase& pair);

// The pair written as first.psd and second.psd with first.psd, where the result
// goes, made immutable: the command returns kStatusCannotWrite and both files
// keep their bytes. False (and nothing checked) when no file can be made
// immutable here.
bool ExpectReadOnlyResultRefused(const char* command, double value, const Bytes& first, const Bytes& second);

}  // namespace varnel::test
