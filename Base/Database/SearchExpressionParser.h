#pragma once
// The machine behind parseSearchExpression, open so that its states can be
// driven directly: the tokenizer cuts the text at the delimiters of the
// current state (isSearchDelimiter) and hands each token, upper-cased, to
// processToken, which acts by the state in which the token ended.
//
//   state 0  expecting a term: a connective ("&", "|"), a field key ("$..."),
//            or a plain word (a complete any-field condition)
//   state 1  after a field key: expecting an operator
//   state 2  after an operator: expecting a value
//   state 3  after a complete term (a token here starts a new term)
//   state 4  inside a quoted phrase (its token is a value)

#include <cstdint>

#include "Base/Database/SearchExpression.h"
#include "libs/gp/String.h"

class SearchExpressionParser {
public:
    enum State : int32_t {
        ExpectTerm = 0,
        AfterKey = 1,
        AfterOperator = 2,
        AfterTerm = 3,
        InPhrase = 4,
    };

    // Fills `first` and appends to the optional outputs (see
    // parseSearchExpression).
    SearchExpressionParser(SearchExpression& first, Hcy::GP::String* normalised, Hcy::GP::String* errorMessage);

    // Runs the whole text; see parseSearchExpression.
    bool parse(const Hcy::GP::String& text, int32_t* errorPosition);

    // One token (already upper-cased) ending in the current state. False,
    // with the error reported, when it is refused.
    bool processToken(const Hcy::GP::String& token);

    int32_t state() const { return m_state; }
    void setState(int32_t state) { m_state = state; }
    // The node being filled (null between terms).
    SearchExpression* current() const { return m_current; }
    void setCurrent(SearchExpression* node) { m_current = node; }
    bool failed() const { return m_failed; }

    // Tests: the calling thread's next node allocation fails, as it would
    // when memory is exhausted.
    static void failNextAllocationForTest();

private:
    bool processTerm(const Hcy::GP::String& token);
    bool processOperator(const Hcy::GP::String& token);
    bool processValue(const Hcy::GP::String& token);
    void complete();
    // Reports an error: appended to the caller's message, or replacing it.
    bool fail(const char16_t* message, bool replaceMessage = false);
    void appendNormalised(const Hcy::GP::String& token, bool phrase);

    SearchExpression& m_first;
    Hcy::GP::String* m_normalised;
    Hcy::GP::String* m_errorMessage;
    int32_t m_state = ExpectTerm;
    SearchExpression* m_current = nullptr;
    SearchExpression* m_previous = nullptr;
    uint32_t m_nodesUsed = 0;
    uint32_t m_tokens = 0;
    bool m_failed = false;
};
