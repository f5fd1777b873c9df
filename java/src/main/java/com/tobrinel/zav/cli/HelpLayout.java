package com.tobrinel.zav.cli;

import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Help;
import picocli.CommandLine.Help.Ansi.Text;
import picocli.CommandLine.Help.Column;
import picocli.CommandLine.Help.ColorScheme;
import picocli.CommandLine.Help.Layout;
import picocli.CommandLine.Help.TextTable;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Model.PositionalParamSpec;

/**
 * The help's line breaks: at blanks only. Java's line breaking would also break after a dot,
 * a colon, a hyphen or a percent sign, and so cut {@code <name>.vokel.log},
 * {@code C:\apps} or {@code --log-dir} in two; here such a character within a word is held as
 * a private-use character while the lines are broken, and given back in the text printed.
 */
final class HelpLayout {
    private static final String JOINING = ".:-%/\\,;=()[]{}'\"!?*+$#@&";
    private static final char FIRST_STAND_IN = '\uE000';

    private HelpLayout() {
    }

    /** Sets the help of {@code top} and its subcommands to break lines at blanks only. */
    static void apply(CommandLine top) {
        top.setHelpFactory(Factory.INSTANCE);
        top.getHelpSectionMap().put(CommandLine.Model.UsageMessageSpec.SECTION_KEY_DESCRIPTION,
                help -> joined(help, help.commandSpec().usageMessage().description()));
        top.getHelpSectionMap().put(CommandLine.Model.UsageMessageSpec.SECTION_KEY_COMMAND_LIST,
                HelpLayout::commandList);
        for (CommandLine sub : top.getSubcommands().values()) {
            apply(sub);
        }
    }

    // The list of commands as picocli lays it out: each name, and the first line of its description.
    private static String commandList(Help help) {
        java.util.Map<String, Help> commands = help.subcommands();
        if (commands.isEmpty()) {
            return "";
        }
        int nameWidth = 0;
        for (String name : commands.keySet()) {
            nameWidth = Math.max(nameWidth, name.length());
        }
        int width = help.commandSpec().usageMessage().width();
        Table table = new Table(help.colorScheme(), new Column(nameWidth + 4, 2, Column.Overflow.SPAN),
                new Column(width - nameWidth - 4, 2, Column.Overflow.WRAP));
        for (java.util.Map.Entry<String, Help> command : commands.entrySet()) {
            String[] description = command.getValue().commandSpec().usageMessage().description();
            table.addRowValues(help.colorScheme().text(command.getKey()),
                    help.colorScheme().text(description.length == 0 ? "" : description[0]));
        }
        return table.toString();
    }

    // The description section as picocli lays it out, one row per line given.
    private static String joined(Help help, String[] lines) {
        if (lines.length == 0) {
            return "";
        }
        int width = help.commandSpec().usageMessage().width();
        Table table = new Table(help.colorScheme(), new Column(width, 0, Column.Overflow.WRAP));
        table.indentWrappedLines = 0;
        for (String line : lines) {
            table.addRowValues(help.colorScheme().text(line));
        }
        return table.toString();
    }

    /** {@code text} with each joining character that a non-blank follows held as a stand-in. */
    static String held(String text) {
        StringBuilder out = new StringBuilder(text.length());
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            int index = JOINING.indexOf(c);
            boolean withinWord = i + 1 < text.length() && !Character.isWhitespace(text.charAt(i + 1));
            out.append(index >= 0 && withinWord ? (char) (FIRST_STAND_IN + index) : c);
        }
        return out.toString();
    }

    /** {@code text} with every stand-in given back. */
    static String givenBack(CharSequence text) {
        StringBuilder out = new StringBuilder(text.length());
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            int index = c - FIRST_STAND_IN;
            out.append(index >= 0 && index < JOINING.length() ? JOINING.charAt(index) : c);
        }
        return out.toString();
    }

    private static final class Factory implements CommandLine.IHelpFactory {
        static final Factory INSTANCE = new Factory();

        @Override
        public Help create(CommandSpec spec, ColorScheme colorScheme) {
            return new Help(spec, colorScheme) {
                @Override
                public Layout createDefaultLayout(List<OptionSpec> options,
                        List<PositionalParamSpec> positionals, ColorScheme scheme) {
                    Layout standard = super.createDefaultLayout(options, positionals, scheme);
                    Table table = new Table(scheme, standard.textTable().columns());
                    table.indentWrappedLines = standard.textTable().indentWrappedLines;
                    return new Layout(scheme, table, standard.optionRenderer(), standard.parameterRenderer());
                }
            };
        }
    }

    /** A table that breaks its lines at blanks only. */
    private static final class Table extends TextTable {
        private final ColorScheme scheme;

        Table(ColorScheme scheme, Column... columns) {
            super(scheme, columns);
            this.scheme = scheme;
        }

        @Override
        public Cell putValue(int row, int col, Text value) {
            String plain = value.plainString();
            String held = held(plain);
            return super.putValue(row, col, held.equals(plain) ? value : scheme.text(held));
        }

        @Override
        public StringBuilder toString(StringBuilder text) {
            int start = text.length();
            super.toString(text);
            String laid = givenBack(text.subSequence(start, text.length()));
            text.setLength(start);
            return text.append(laid);
        }
    }
}
