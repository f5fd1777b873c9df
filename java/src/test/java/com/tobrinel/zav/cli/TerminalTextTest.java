package com.tobrinel.zav.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import org.junit.jupiter.api.Test;

/** What plain output makes of text that a service or its account wrote. */
class TerminalTextTest {
    private record Case(String what, String text, String asText, String asField) {
    }

    @Test
    void nothingPrintedCanReorderBreakOrForgeWhatFollows() {
        List<Case> cases = List.of(
                new Case("a right-to-left override", "abc\u202Egpj.exe", "abc\\u202egpj.exe", "abc\\u202egpj.exe"),
                new Case("an embedding and a pop", "\u202Ax\u202C", "\\u202ax\\u202c", "\\u202ax\\u202c"),
                new Case("isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069",
                        "\\u2066a\\u2067b\\u2068c\\u2069"),
                new Case("the line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c",
                        "a\\u2028b\\u2029c"),
                new Case("an escape's text, not an escape", "\\u001b", "\\u001b", "\\\\u001b"),
                new Case("a path", "C:\\Program Files\\App", "C:\\Program Files\\App", "C:\\\\Program Files\\\\App"),
                new Case("the separator of reg list's fields", "x  SZ  forged", "x  SZ  forged",
                        "x\\u0020\\u0020SZ\\u0020\\u0020forged"),
                new Case("blanks at either end", " x ", " x ", "\\u0020x\\u0020"),
                new Case("the separator of a list's texts", "a | b", "a | b", "a \\u007c b"),
                new Case("a control and a line feed", "a\u001b[2J\nb", "a\\u001b[2J\nb", "a\\u001b[2J\\u000ab"),
                new Case("other text beyond Latin-1", "caf\u00e9 \u00fc\u20ac \u05d0", "caf\u00e9 \u00fc\u20ac \u05d0",
                        "caf\u00e9 \u00fc\u20ac \u05d0"));
        for (Case c : cases) {
            assertEquals(c.asText(), TerminalText.escape(c.text()), c.what() + ", as text");
            assertEquals(c.asField(), TerminalText.escapeLine(c.text()), c.what() + ", as a field of a line");
        }
    }
}
