#pragma once
// A data set over rows kept in memory, standing in for a store in tests of the
// data-set rules and of data-aware controls.
#include "DataSet.h"
#include "Exception.h"

#include <string>
#include <vector>

class TMemoryDataSet : public TDataSet {
public:
    explicit TMemoryDataSet(TComponent* owner) : TDataSet(owner) {}
    ~TMemoryDataSet() override { Close(); }

    std::vector<TColumnDesc> columns;
    std::vector<TRecordData> stored; // the store's rows
    int64_t nextId = 1;
    int inserts = 0, updates = 0, deletes = 0;
    bool failWrites = false;

    void SortBy(const std::string& field, bool descending) { SetSortOrder(field, descending); }
    void AddRow(std::vector<Variant> values) { stored.push_back({nextId++, std::move(values)}); }
    const TRecordData* StoredById(int64_t id) const {
        for (auto& r : stored)
            if (r.RowId == id) return &r;
        return nullptr;
    }

protected:
    void InternalOpen(std::vector<TColumnDesc>& cols, std::vector<TRecordData>& rows) override {
        cols = columns;
        rows = stored;
    }
    void InternalInsert(TRecordData& row) override {
        if (failWrites) throw EDatabaseError("store refused the row");
        row.RowId = nextId++;
        // Only the columns the fields carry; a real store fills the rest with nulls.
        stored.push_back(Project(row));
        ++inserts;
    }
    void InternalUpdate(const TRecordData& before, TRecordData& after,
                        const std::vector<bool>& written) override {
        if (failWrites) throw EDatabaseError("store refused the row");
        for (auto& r : stored)
            if (r.RowId == before.RowId) {
                TRecordData p = Project(after);
                for (size_t i = 0; i < Fields().size(); ++i)
                    if (written[i]) r.Values[ColumnOf(i)] = p.Values[ColumnOf(i)];
            }
        ++updates;
    }
    void InternalDelete(const TRecordData& row) override {
        for (size_t i = 0; i < stored.size(); ++i)
            if (stored[i].RowId == row.RowId) stored.erase(stored.begin() + i);
        ++deletes;
    }

private:
    size_t ColumnOf(size_t field) const {
        for (size_t c = 0; c < columns.size(); ++c)
            if (columns[c].Name == Fields()[field]->FieldName) return c;
        return field;
    }
    TRecordData Project(const TRecordData& row) const {
        TRecordData r{row.RowId, std::vector<Variant>(columns.size())};
        for (size_t i = 0; i < Fields().size(); ++i)
            r.Values[ColumnOf(i)] = row.Values[i];
        return r;
    }
};
