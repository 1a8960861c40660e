/*
 * Holds the members of a JSON object in a vector and finds them by key, by a linear scan or
 * through a multimap from key hash to vector position. Lookups go through position, which returns
 * size() for a missing key, so find can turn the result straight into end(). Additions through
 * emplace and insert look the key up first, append, then call indexLast, while erasing members
 * rebuilds the index. Because members live in a vector, adding one may move the others and
 * invalidate pointers, references and iterators to them.
 */
#pragma once

#include "JsonFwd.h"
#include "KeyedHash.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace obrel {

// The object type of our JSON values: members keep their insertion order (the
// order records are written in), like nlohmann::ordered_map, but objects past
// a handful of members also keep a hash index, so reading a reply with tens of
// thousands of keys stays linear instead of quadratic, whatever the keys.
template <class Key, class T, class IgnoredLess, class Allocator>
struct JsonObjectMap : std::vector<std::pair<const Key, T>, Allocator> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    JsonObjectMap() noexcept(noexcept(Container())) : Container{} {}
    explicit JsonObjectMap(const Allocator &alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    // Going through insert drops repeated keys, and the first one wins: the pairs a=1, b=2, a=3
    // give an object with a=1 and b=2.
    template <class It>
    JsonObjectMap(It first, It last, const Allocator &alloc = Allocator()) : Container{alloc}
    {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init, const Allocator &alloc = Allocator()) : Container{alloc}
    {
        insert(init.begin(), init.end());
    }

    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType &&key, T &&value)
    {
        // An existing key keeps its value. Neither argument has been moved from at this point, so
        // the caller can still use both.
        if (const size_type found = position(key); found != this->size()) {
            return {this->begin() + std::ptrdiff_t(found), false};
        }
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(value));
        indexLast();
        return {std::prev(this->end()), true};
    }

    // A missing key is added with a default-constructed value. The returned reference is good
    // until the vector next moves its members.
    template <class KeyType>
    T &operator[](KeyType &&key)
    {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }

    // A const object cannot grow, so a missing key throws std::out_of_range here instead of being
    // added.
    template <class KeyType>
    const T &operator[](KeyType &&key) const
    {
        return at(std::forward<KeyType>(key));
    }

    template <class KeyType>
    T &at(KeyType &&key)
    {
        const size_type found = position(key);
        if (found == this->size()) {
            throw std::out_of_range("key not found");
        }
        return (*this)[found].second;
    }

    template <class KeyType>
    const T &at(KeyType &&key) const
    {
        const size_type found = position(key);
        if (found == this->size()) {
            throw std::out_of_range("key not found");
        }
        return Container::operator[](found).second;
    }

    template <class KeyType>
    size_type count(KeyType &&key) const
    {
        return position(key) == this->size() ? 0 : 1;
    }

    template <class KeyType>
    iterator find(KeyType &&key)
    {
        return this->begin() + std::ptrdiff_t(position(key));
    }

    template <class KeyType>
    const_iterator find(KeyType &&key) const
    {
        return this->begin() + std::ptrdiff_t(position(key));
    }

    // The constraint keeps iterators out of this overload, so that they reach the positional erase
    // below instead of being looked up as keys.
    template <class KeyType>
        requires(!std::is_convertible_v<KeyType, const_iterator>)
    size_type erase(KeyType &&key)
    {
        const size_type found = position(key);
        if (found == this->size()) {
            return 0;
        }
        erase(this->begin() + std::ptrdiff_t(found));
        return 1;
    }

    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

    iterator erase(iterator first, iterator last)
    {
        if (first == last) {
            return first;
        }
        const auto removed = std::distance(first, last);
        const auto offset = std::distance(this->begin(), first);
        // Keys are const: re-construct each following member in place.
        for (auto it = first; std::next(it, removed) != this->end(); ++it) {
            // Erasing b from a, b, c, d rebuilds slot 1 from c and slot 2 from d, and the resize
            // below then drops the leftover slot 3. The const key is copied in each step, while
            // the value is moved.
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(this->size() - size_type(removed));
        // Members after the gap have new positions, so the old index entries are stale. An object
        // that stays large is rehashed in full on each call, which makes one range erase cheaper
        // than many single ones.
        rebuildIndex();
        return this->begin() + offset;
    }

    void clear() noexcept
    {
        Container::clear();
        m_index.clear();
    }

    std::pair<iterator, bool> insert(value_type &&value) { return emplace(value.first, std::move(value.second)); }

    std::pair<iterator, bool> insert(const value_type &value)
    {
        // Looking the key up before copying means that a duplicate costs no copy of the key or the
        // value.
        if (const size_type found = position(value.first); found != this->size()) {
            return {this->begin() + std::ptrdiff_t(found), false};
        }
        Container::push_back(value);
        indexLast();
        return {std::prev(this->end()), true};
    }

    template <class InputIt>
        requires std::is_convertible_v<typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>
    void insert(InputIt first, InputIt last)
    {
        for (auto it = first; it != last; ++it) {
            insert(*it);
        }
    }

    // The hash of the index, keyed per process: std::hash has a fixed seed
    // and can be inverted, so a reply could bring thousands of keys of one
    // hash and make decoding quadratic.
    static std::size_t indexHash(std::string_view key) { return std::size_t(keyedHash(key)); }

private:
    // Small objects are searched in order; larger ones through the index.
    static constexpr size_type indexedFrom = 16;


    // Returns the index of the member with this key, or size() when there is none. The key must
    // convert to std::string_view once the index is in use.
    template <class KeyType>
    size_type position(const KeyType &key) const
    {
        const size_type size = this->size();
        // Equal sizes are the whole test that the index is current; otherwise the scan below still
        // gives the right answer. Code that changes members through the vector base must therefore
        // not swap keys or reorder them while leaving the size as it was.
        if (size >= indexedFrom && m_index.size() == size) {
            const auto [from, to] = m_index.equal_range(indexHash(std::string_view(key)));
            for (auto it = from; it != to; ++it) {
                if (Container::operator[](it->second).first == key) {
                    return it->second;
                }
            }
            return size;
        }
        for (size_type i = 0; i < size; ++i) {
            if (Container::operator[](i).first == key) {
                return i;
            }
        }
        return size;
    }

    // Call after exactly one member was appended. At the 16th member the index is still empty, 0 +
    // 1 differs from 16, and all members are indexed at once; at the 17th, 16 + 1 matches and one
    // entry is added. A mismatch at a later size also leads to a full rebuild.
    void indexLast()
    {
        const size_type size = this->size();
        if (size < indexedFrom) {
            return;
        }
        if (m_index.size() + 1 != size) {
            rebuildIndex();
            return;
        }
        m_index.emplace(indexHash(this->back().first), size - 1);
    }

    void rebuildIndex()
    {
        m_index.clear();
        // An object that shrank below the limit is left with an empty index, and position goes
        // back to scanning.
        if (this->size() < indexedFrom) {
            return;
        }
        m_index.reserve(this->size());
        for (size_type i = 0; i < this->size(); ++i) {
            m_index.emplace(indexHash(Container::operator[](i).first), i);
        }
    }

    // Hash of a key → its position; checked against the key itself.
    std::unordered_multimap<std::size_t, size_type> m_index;
};

} // namespace obrel
