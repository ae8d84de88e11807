'use strict';
// A linear scan of a query text into the tokens that the query checks need:
// names (keywords and identifiers, lower-cased, quoted ones unquoted),
// parameters, literals and single punctuation characters. It follows the
// engine's lexer where that decides what is code: quoted strings (with
// backslash escapes after E), quoted identifiers, dollar-quoted strings and
// nested block comments. Nothing here runs the engine's parser, whose time
// grows with the square of the nesting depth of comments.

const NAME = 'name';
const LITERAL = 'literal';
const PARAMETER = 'parameter';
const PUNCT = 'punct';

const isNameStart = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || c === 0x5f || c >= 0x80;
const isDigit = (c) => c >= 0x30 && c <= 0x39;
const isNamePart = (c) => isNameStart(c) || isDigit(c) || c === 0x24;
const isSpace = (c) => c === 0x20 || (c >= 0x09 && c <= 0x0d);

class Scanner {
  constructor(text) {
    this.text = text;
    this.pos = 0;
    this.tokens = [];
    this.maxCommentDepth = 0;
  }

  scan() {
    const text = this.text;
    while (this.pos < text.length) {
      const c = text.charCodeAt(this.pos);
      const next = text.charCodeAt(this.pos + 1);
      if (isSpace(c)) this.pos++;
      else if (c === 0x2d && next === 0x2d) this.lineComment();
      else if (c === 0x2f && next === 0x2a) this.blockComment();
      else if (c === 0x27) this.quoted(0x27, LITERAL, false);
      else if (c === 0x22) this.quoted(0x22, NAME, false);
      else if (c === 0x24) this.dollar();
      else if (isNameStart(c) || isDigit(c)) this.name();
      else this.punct(c);
    }
    return this;
  }

  push(kind, value) {
    this.tokens.push({ kind, value });
  }

  lineComment() {
    const end = this.text.indexOf('\n', this.pos);
    this.pos = end === -1 ? this.text.length : end + 1;
  }

  // Block comments nest; an unterminated one runs to the end (the engine
  // then refuses the text).
  blockComment() {
    const text = this.text;
    let depth = 0;
    while (this.pos < text.length) {
      const c = text.charCodeAt(this.pos);
      const next = text.charCodeAt(this.pos + 1);
      if (c === 0x2f && next === 0x2a) {
        depth++;
        if (depth > this.maxCommentDepth) this.maxCommentDepth = depth;
        this.pos += 2;
      } else if (c === 0x2a && next === 0x2f) {
        depth--;
        this.pos += 2;
        if (depth === 0) return;
      } else {
        this.pos++;
      }
    }
  }

  // A doubled quote stands for itself; with `escapes`, so does one after a backslash.
  quoted(quote, kind, escapes) {
    const text = this.text;
    const start = ++this.pos;
    let value = '';
    let run = start;
    while (this.pos < text.length) {
      const c = text.charCodeAt(this.pos);
      if (escapes && c === 0x5c) {
        this.pos += 2;
      } else if (c === quote && text.charCodeAt(this.pos + 1) === quote) {
        value += text.slice(run, this.pos + 1);
        this.pos += 2;
        run = this.pos;
      } else if (c === quote) {
        break;
      } else {
        this.pos++;
      }
    }
    value += text.slice(run, this.pos);
    this.pos++;
    this.push(kind, kind === NAME ? value.toLowerCase() : value);
  }

  // $tag$ ... $tag$ (the tag may be empty) is a string; $1 and $name are parameters.
  dollar() {
    const text = this.text;
    let end = this.pos + 1;
    if (end < text.length && isNameStart(text.charCodeAt(end))) {
      while (end < text.length && isNamePart(text.charCodeAt(end)) && text.charCodeAt(end) !== 0x24) end++;
    }
    if (text.charCodeAt(end) === 0x24) {
      const delimiter = text.slice(this.pos, end + 1);
      const close = text.indexOf(delimiter, end + 1);
      this.pos = close === -1 ? text.length : close + delimiter.length;
      this.push(LITERAL, '');
      return;
    }
    end = this.pos + 1;
    while (end < text.length && isNamePart(text.charCodeAt(end)) && text.charCodeAt(end) !== 0x24) end++;
    this.push(PARAMETER, text.slice(this.pos + 1, end));
    this.pos = end;
  }

  // Names, keywords and numbers; E'...' is a string with backslash escapes.
  name() {
    const text = this.text;
    const start = this.pos;
    while (this.pos < text.length && isNamePart(text.charCodeAt(this.pos))) this.pos++;
    const word = text.slice(start, this.pos);
    if (text.charCodeAt(this.pos) === 0x27) {
      this.quoted(0x27, LITERAL, word === 'e' || word === 'E');
      return;
    }
    this.push(isDigit(word.charCodeAt(0)) ? LITERAL : NAME, word.toLowerCase());
  }

  punct(c) {
    this.pos++;
    this.push(PUNCT, String.fromCharCode(c));
  }
}

// { tokens, maxCommentDepth } of a query text.
function scanSql(text) {
  const { tokens, maxCommentDepth } = new Scanner(text).scan();
  return { tokens, maxCommentDepth };
}

module.exports = { scanSql, NAME, LITERAL, PARAMETER, PUNCT };
