// Starts the program: its WebAssembly is in the page compressed (DEFLATE, then base64; see
// web/pack_page.mjs). Unpacked here at once, while the page is read, it goes to the program's
// script, which then runs and starts the page (TeamcostPage.Start).
"use strict";

(() => {
  // DEFLATE (RFC 1951), decoded a bit at a time with canonical Huffman codes.
  const LengthBase = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
  const LengthExtra = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
  const DistanceBase = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
  const DistanceExtra = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
  const CodeLengthOrder = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

  function Inflate(input, size) {
    const output = new Uint8Array(size);
    let written = 0;
    let at = 0;
    let buffer = 0;
    let held = 0;
    const Bits = (n) => {
      while (held < n) {
        if (at >= input.length) throw new Error("the program's data ends early");
        buffer |= input[at++] << held;
        held += 8;
      }
      const value = buffer & ((1 << n) - 1);
      buffer >>>= n;
      held -= n;
      return value;
    };
    // counts[n]: codes n bits long; symbols in code order.
    const Code = (lengths) => {
      const counts = new Uint16Array(16);
      for (const l of lengths) ++counts[l];
      counts[0] = 0;
      const offsets = new Uint16Array(16);
      for (let l = 1; l < 16; ++l) offsets[l] = offsets[l - 1] + counts[l - 1];
      const symbols = new Uint16Array(lengths.length);
      lengths.forEach((l, symbol) => {
        if (l) symbols[offsets[l]++] = symbol;
      });
      return { counts, symbols };
    };
    const Decode = ({ counts, symbols }) => {
      let code = 0;
      let first = 0;
      let index = 0;
      for (let l = 1; l < 16; ++l) {
        code |= Bits(1);
        const count = counts[l];
        if (code - first < count) return symbols[index + code - first];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
      }
      throw new Error("the program's data is damaged");
    };
    const fixed = [
      Code(Array.from({ length: 288 }, (_, s) => (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8))),
      Code(Array(30).fill(5)),
    ];
    for (let last = 0; !last;) {
      last = Bits(1);
      const type = Bits(2);
      if (type === 0) {
        buffer = 0;
        held = 0;
        const length = input[at] | (input[at + 1] << 8);
        output.set(input.subarray(at + 4, at + 4 + length), written);
        at += 4 + length;
        written += length;
        continue;
      }
      let [literals, distances] = fixed;
      if (type === 2) {
        const literalCount = Bits(5) + 257;
        const distanceCount = Bits(5) + 1;
        const lengthCount = Bits(4) + 4;
        const codeLengths = Array(19).fill(0);
        for (let i = 0; i < lengthCount; ++i) codeLengths[CodeLengthOrder[i]] = Bits(3);
        const lengthCode = Code(codeLengths);
        const lengths = [];
        while (lengths.length < literalCount + distanceCount) {
          const symbol = Decode(lengthCode);
          if (symbol < 16) {
            lengths.push(symbol);
          } else {
            const [repeat, value] = symbol === 16 ? [3 + Bits(2), lengths.at(-1)] : symbol === 17 ? [3 + Bits(3), 0] : [11 + Bits(7), 0];
            for (let i = 0; i < repeat; ++i) lengths.push(value);
          }
        }
        literals = Code(lengths.slice(0, literalCount));
        distances = Code(lengths.slice(literalCount));
      }
      for (;;) {
        const symbol = Decode(literals);
        if (symbol < 256) {
          output[written++] = symbol;
        } else if (symbol === 256) {
          break;
        } else {
          const length = LengthBase[symbol - 257] + Bits(LengthExtra[symbol - 257]);
          const d = Decode(distances);
          const distance = DistanceBase[d] + Bits(DistanceExtra[d]);
          for (let i = 0; i < length; ++i, ++written) output[written] = output[written - distance];
        }
      }
    }
    return output;
  }

  try {
    const program = document.getElementById("program");
    const text = atob(program.textContent);
    const packed = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) packed[i] = text.charCodeAt(i);
    Module.wasmBinary = Inflate(packed, Number(program.dataset.size));
  } catch (error) {
    document.getElementById("report").textContent =
      `teamcost cannot start in this browser: ${error.message}. A current browser runs it.`;
    return;
  }
  const script = document.createElement("script");
  script.textContent = document.getElementById("program-script").textContent;
  document.body.append(script);
})();
