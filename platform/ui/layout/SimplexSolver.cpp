/*
 * Keeps a set of weighted linear relations solved while they are added one at a time. add writes
 * the new relation in terms of the symbols that have no row, adds slack or error symbols, turns
 * the result into a row and calls optimize, which pivots to lower the weighted error sum in
 * objective_. Each entry of rows_ expresses one basic symbol through non-basic ones. Those count
 * as zero, so a row's constant is the current value of its symbol.
 */
#include "platform/ui/layout/SimplexSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {
constexpr double kEpsilon = 1e-8;
// Objective coefficients mix weights up to 1e8; smaller negative values are rounding noise.
constexpr double kObjectiveEpsilon = 1e-6;
bool nearZero(double v) { return std::fabs(v) < kEpsilon; }
} // namespace

// 250 weighs 10, 500 weighs 100 and 750 weighs 1000. Costs add up, so priorities are not strict
// ranks: 11 points of error at 500 (1100) outweigh one point at 750 (1000).
double SimplexSolver::weightForPriority(double priority)
{
    if (priority >= kRequired)
        return 1e8;
    return std::pow(10.0, std::clamp(priority, 1.0, 999.0) / 250.0);
}

SimplexSolver::Variable SimplexSolver::newVariable()
{
    Symbol s = makeSymbol(SymbolType::External);
    variables_[s.id] = s;
    return s.id;
}

SimplexSolver::Symbol SimplexSolver::makeSymbol(SymbolType type)
{
    return Symbol{nextId_++, type};
}

void SimplexSolver::Row::insert(const Symbol& s, double coefficient)
{
    double& cell = cells[s];
    cell += coefficient;
    // Drops cancelled symbols, so that rounding noise is not later taken as a pivot and divided
    // by.
    if (nearZero(cell))
        cells.erase(s);
}

void SimplexSolver::Row::insert(const Row& other, double coefficient)
{
    constant += other.constant * coefficient;
    for (const auto& [symbol, value] : other.cells)
        insert(symbol, value * coefficient);
}

double SimplexSolver::Row::coefficientFor(const Symbol& s) const
{
    auto it = cells.find(s);
    return it == cells.end() ? 0.0 : it->second;
}

// The symbol must be in the row, or this divides by zero. Solving -100 + x + w = 0 for x gives x =
// 100 - w.
void SimplexSolver::Row::solveFor(const Symbol& s)
{
    double coefficient = -1.0 / cells[s];
    cells.erase(s);
    constant *= coefficient;
    for (auto& [symbol, value] : cells)
        value *= coefficient;
}

void SimplexSolver::Row::solveFor(const Symbol& lhs, const Symbol& rhs)
{
    // Moves lhs to the other side so the row equals zero: s = 10 - 2e becomes 10 - 2e - s = 0,
    // then e = 5 - 0.5s.
    insert(lhs, -1.0);
    solveFor(rhs);
}

void SimplexSolver::Row::substitute(const Symbol& s, const Row& row)
{
    auto it = cells.find(s);
    if (it == cells.end())
        return;
    double coefficient = it->second;
    cells.erase(it);
    insert(row, coefficient);
}

void SimplexSolver::add(const std::vector<Term>& terms, double constant, Relation relation, double priority)
{
    const double weight = weightForPriority(priority);
    Row row;
    row.constant = constant;
    for (const Term& term : terms) {
        if (nearZero(term.coefficient))
            continue;
        auto v = variables_.find(term.variable);
        if (v == variables_.end())
            continue;
        auto basic = rows_.find(v->second);
        // A variable that already has a row is replaced by that row, since rows may mention only
        // non-basic symbols.
        if (basic != rows_.end())
            row.insert(basic->second, term.coefficient);
        else
            row.insert(v->second, term.coefficient);
    }
    Symbol marker, other;
    if (relation == Relation::Equal) {
        // The marker takes the amount above zero and the other the amount below, both at the same
        // cost.
        marker = makeSymbol(SymbolType::Error);
        other = makeSymbol(SymbolType::Error);
        row.insert(marker, -1.0);
        row.insert(other, 1.0);
        objective_.insert(marker, weight);
        objective_.insert(other, weight);
    } else {
        // expr <= 0 becomes expr + slack - error = 0 (and the mirror image for >=).
        double sign = relation == Relation::LessOrEqual ? 1.0 : -1.0;
        // The slack costs nothing, the error does. For w - 30 >= 0, w = 50 gives a slack of 20,
        // and w = 25 an error of 5.
        marker = makeSymbol(SymbolType::Slack);
        other = makeSymbol(SymbolType::Error);
        row.insert(marker, sign);
        row.insert(other, -sign);
        objective_.insert(other, weight);
    }
    // A symbol with a negative coefficient then solves to a value of zero or more, which slack and
    // error symbols need.
    if (row.constant < 0) {
        row.constant = -row.constant;
        for (auto& [symbol, value] : row.cells)
            value = -value;
    }
    Symbol subject = chooseSubject(row, marker, other);
    row.solveFor(subject);
    substitute(subject, row);
    rows_[subject] = std::move(row);
    optimize();
}

SimplexSolver::Symbol SimplexSolver::chooseSubject(const Row& row, const Symbol& marker, const Symbol& other) const
{
    // An external symbol is preferred because it may take any sign, so its row never limits a
    // pivot.
    for (const auto& [symbol, value] : row.cells)
        if (symbol.type == SymbolType::External)
            return symbol;
    if (row.coefficientFor(marker) < 0)
        return marker;
    // With the row's constant made non-negative, one of the two markers always has a negative
    // coefficient: they enter with opposite signs.
    return other;
}

void SimplexSolver::substitute(const Symbol& s, const Row& row)
{
    for (auto& [symbol, r] : rows_)
        r.substitute(s, row);
    objective_.substitute(s, row);
}

void SimplexSolver::optimize()
{
    // The cap bounds the work; on reaching it, the solution found so far stands.
    for (int guard = 0; guard < 100000; ++guard) {
        Symbol entering;
        for (const auto& [symbol, value] : objective_.cells)
            if (value < -kObjectiveEpsilon) {
                entering = symbol;
                break;
            }
        if (entering.id < 0)
            return;
        auto leaving = rows_.end();
        double best = std::numeric_limits<double>::max();
        for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            if (it->first.type == SymbolType::External)
                continue;
            double c = it->second.coefficientFor(entering);
            // This row shrinks as the entering symbol grows: constant 10 and coefficient -2 reach
            // zero at 5. The smallest such limit must leave, or its row would turn negative.
            if (c < 0) {
                double ratio = -it->second.constant / c;
                if (ratio < best) {
                    best = ratio;
                    leaving = it;
                }
            }
        }
        // Every error term is bounded below by zero, so the objective cannot fall without end;
        // reaching here means only rounding noise was left to chase.
        if (leaving == rows_.end())
            return;
        Symbol leavingSymbol = leaving->first;
        Row row = std::move(leaving->second);
        rows_.erase(leaving);
        row.solveFor(leavingSymbol, entering);
        substitute(entering, row);
        rows_[entering] = std::move(row);
    }
}

double SimplexSolver::value(Variable variable) const
{
    auto v = variables_.find(variable);
    if (v == variables_.end())
        return 0;
    auto row = rows_.find(v->second);
    // A variable without a row is non-basic and therefore zero.
    return row == rows_.end() ? 0.0 : row->second.constant;
}

} // namespace platform
