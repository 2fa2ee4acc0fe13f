#pragma once
// SimplexSolver: a Cassowary-style solver for linear equalities and inequalities with strengths.
//
// Every constraint is soft: an error term weighted by its strength is minimised, and a required
// constraint simply carries a weight far above any other. So adding never fails; a required
// constraint that conflicts with others is violated as little as the weights allow. The tableau
// stays feasible throughout (slack and error variables are non-negative), and each added
// constraint is followed by primal simplex steps on the objective.
//
// Usage:
//   SimplexSolver s;
//   auto x = s.newVariable(), w = s.newVariable();
//   s.add({{x, 1}, {w, 1}}, -100, Relation::Equal, SimplexSolver::kRequired);   // x + w - 100 == 0
//   s.add({{w, 1}}, -30, Relation::GreaterOrEqual, 750);                        // w - 30 >= 0
//   s.value(x);
//
// Thread: plain object, no thread of its own.

#include <map>
#include <vector>

namespace platform {

class SimplexSolver {
public:
    using Variable = int;
    struct Term {
        Variable variable;
        double coefficient;
    };
    enum class Relation { LessOrEqual, Equal, GreaterOrEqual };

    // Weights for priorities 1 ... 999 grow by a factor of 10 every 250 steps; a required
    // constraint (1000) weighs 10^8.
    static constexpr double kRequired = 1000;
    static double weightForPriority(double priority);

    Variable newVariable();
    // Adds  sum(terms) + constant  (relation)  0  at `priority` (1 ... 1000).
    void add(const std::vector<Term>& terms, double constant, Relation relation, double priority);
    // The variable's value in the current solution (0 for a variable no constraint fixes).
    double value(Variable variable) const;

private:
    enum class SymbolType { External, Slack, Error };
    struct Symbol {
        int id = -1;
        SymbolType type = SymbolType::External;
        friend bool operator<(const Symbol& a, const Symbol& b) { return a.id < b.id; }
        friend bool operator==(const Symbol& a, const Symbol& b) { return a.id == b.id; }
    };
    struct Row {
        double constant = 0;
        std::map<Symbol, double> cells;

        void insert(const Symbol& s, double coefficient);
        void insert(const Row& other, double coefficient);
        double coefficientFor(const Symbol& s) const;
        // Rearranges `constant + ... + c*s + ... = 0` into `s = ...`.
        void solveFor(const Symbol& s);
        void solveFor(const Symbol& lhs, const Symbol& rhs);
        void substitute(const Symbol& s, const Row& row);
    };

    Symbol makeSymbol(SymbolType type);
    Symbol chooseSubject(const Row& row, const Symbol& marker, const Symbol& other) const;
    void substitute(const Symbol& s, const Row& row);
    void optimize();

    int nextId_ = 0;
    std::map<Variable, Symbol> variables_;
    std::map<Symbol, Row> rows_;
    Row objective_;
};

} // namespace platform
