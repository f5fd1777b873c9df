/**
 * The command line of {@code zav.jar}, run as {@code java -jar zav.jar <command>}; see
 * {@link com.tobrinel.zav.cli.Main}.
 */
package com.tobrinel.zav.cli;
